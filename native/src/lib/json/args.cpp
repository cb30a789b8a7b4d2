// Argument objects; see args.h.
#include "args.h"

#include "decode_errors.h"
#include "escapes.h"

namespace qiron_lib::json {

Args Args::parse(std::string_view json_text) {
  return parse_bytes(json_text.data(), json_text.size(), true);
}

Args Args::parse(const std::string& json_text) {
  const bool padded = json_text.capacity() - json_text.size() >= simdjson::SIMDJSON_PADDING;
  return parse_bytes(json_text.data(), json_text.size(), !padded);
}

Args Args::parse_bytes(const char* data, std::size_t size, bool copy) {
  Args args;
  if (size == 0) return args;
  args.parser_ = std::make_shared<simdjson::dom::parser>();
  simdjson::dom::element root;
  args.parse_error_ = args.parser_->parse(data, size, copy).get(root);
  std::string mended;
  if (args.parse_error_ != simdjson::SUCCESS && mend_lone_surrogates({data, size}, mended)) {
    // Half a surrogate pair in a text the page sent reads as U+FFFD.
    args.parse_error_ = args.parser_->parse(mended).get(root);
  }
  if (args.parse_error_ != simdjson::SUCCESS) return args;
  if (root.get_object().get(args.object_) == simdjson::SUCCESS) args.has_object_ = true;
  return args;
}

bool Args::find(std::string_view key, simdjson::dom::element& out) const {
  if (!has_object_) return false;
  // Exact, case-sensitive lookup; the first member of that key wins.
  for (auto field : object_) {
    if (field.key == key) {
      out = field.value;
      return true;
    }
  }
  return false;
}

Result<std::string_view> Args::text(std::string_view command, std::string_view key) const {
  if (parse_error_ != simdjson::SUCCESS) {
    return err(invalid_args(key, command, simdjson::error_message(parse_error_)));
  }
  simdjson::dom::element value;
  if (!find(key, value)) {
    return err(invalid_args(key, command, missing_required_key(command, key)));
  }
  std::string_view s;
  if (value.get_string().get(s) != simdjson::SUCCESS) {
    return err(invalid_args(key, command, invalid_type(value, "a string")));
  }
  return s;
}

}  // namespace qiron_lib::json
