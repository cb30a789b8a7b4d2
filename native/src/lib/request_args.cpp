// Argument objects with a detached member; see request_args.h.
//
// A detached member only ever holds a string, so the one question it can
// answer differently from an inline member is whether the request decodes
// at all. The JSON decoder refuses an object whose text is not JSON or whose
// strings are not UTF-8, whatever member is asked for; the same two checks
// are made here, once, so the refusal reads the same.
#include "request_args.h"

#include "json/canonical.h"
#include "json/decode_errors.h"
#include "json/escapes.h"
#include "text/utf8.h"

namespace qiron_lib {

RequestArgs::RequestArgs(const qiron_host::Request& request)
    : args_(json::Args::parse(request.args_json)) {
  if (!request.detached) return;
  detached_ = &*request.detached;
  if (!text::is_valid_utf8(detached_->view())) {
    fault_ = simdjson::UTF8_ERROR;
  } else if (!request.args_json.empty()) {
    // Small by construction: the large text is the detached one.
    simdjson::dom::parser check;
    simdjson::dom::element root;
    std::string scratch;
    fault_ = json::parse_mended(check, request.args_json, scratch, root);
  }
}

bool RequestArgs::find(std::string_view key, simdjson::dom::element& out) const {
  if (fault_ != simdjson::SUCCESS) return false;
  if (!is_detached(key)) return args_.find(key, out);
  if (!side_parser_) side_parser_ = std::make_unique<simdjson::dom::parser>();
  return side_parser_->parse(json::quote(detached_->view())).get(out) == simdjson::SUCCESS;
}

Result<std::string_view> RequestArgs::text(std::string_view command, std::string_view key) const {
  if (fault_ != simdjson::SUCCESS) {
    return err(json::invalid_args(key, command, simdjson::error_message(fault_)));
  }
  if (is_detached(key)) return detached_->view();
  return args_.text(command, key);
}

}  // namespace qiron_lib
