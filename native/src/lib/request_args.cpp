// Argument objects with a detached member; see request_args.h.
//
// A detached member only ever holds a string, so the one question it can
// answer differently from an inline member is whether it decodes at all.
// The JSON decoder refuses a member whose text is not UTF-8, and every
// member of an object whose structure is broken; the same two checks are
// made here, so the refusal reads the same whichever way the text came.
#include "request_args.h"

#include "json/canonical.h"
#include "json/decode_errors.h"
#include "text/utf8.h"

namespace qiron_lib {

RequestArgs::RequestArgs(const qiron_host::Request& request)
    : args_(json::Args::parse(request.args_json)) {
  if (!request.detached) return;
  detached_ = &*request.detached;
  if (args_.whole_fault() != simdjson::SUCCESS) {
    fault_ = args_.whole_fault();
  } else if (!text::is_valid_utf8(detached_->view())) {
    fault_ = simdjson::UTF8_ERROR;
  }
}

bool RequestArgs::find(std::string_view key, simdjson::dom::element& out) const {
  if (!is_detached(key)) return args_.find(key, out);
  if (fault_ != simdjson::SUCCESS) return false;
  if (!side_parser_) side_parser_ = std::make_unique<simdjson::dom::parser>();
  return side_parser_->parse(json::quote(detached_->view())).get(out) == simdjson::SUCCESS;
}

Result<std::optional<simdjson::dom::element>> RequestArgs::optional(std::string_view command,
                                                                    std::string_view key) const {
  if (!is_detached(key)) return args_.optional(command, key);
  if (fault_ != simdjson::SUCCESS) {
    return err(json::invalid_args(key, command, simdjson::error_message(fault_)));
  }
  simdjson::dom::element value;
  if (!find(key, value)) return std::optional<simdjson::dom::element>();
  return std::optional<simdjson::dom::element>(value);
}

Result<simdjson::dom::element> RequestArgs::required(std::string_view command,
                                                     std::string_view key) const {
  return json::require_member(optional(command, key), command, key);
}

Result<std::string_view> RequestArgs::text(std::string_view command, std::string_view key) const {
  if (!is_detached(key)) return args_.text(command, key);
  if (fault_ != simdjson::SUCCESS) {
    return err(json::invalid_args(key, command, simdjson::error_message(fault_)));
  }
  return detached_->view();
}

}  // namespace qiron_lib
