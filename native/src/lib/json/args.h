// The argument object of one command call, and taking its members.
//
// The dispatcher parses the object once, then takes each argument by its
// exact key in the command table's order; the first that is missing or of
// the wrong type ends the call with the "invalid args" refusal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "../result.h"

namespace qiron_lib::json {

class Args {
 public:
  // Parses the argument object. Empty text or a JSON value that is not an
  // object give an object without members: commands without arguments never
  // look, and every argument then reads as missing. A text that is not JSON
  // at all is kept as a decoding failure, which every text() reports with
  // the decoder's reason instead of calling a present key missing.
  static Args parse(std::string_view json_text);
  // Same, but reads `json_text` in place when its spare capacity covers the
  // parser's padding (no copy of a large argument object).
  static Args parse(const std::string& json_text);
  static Args parse(const char* json_text) { return parse(std::string_view(json_text)); }

  // The member `key`, if present.
  bool find(std::string_view key, simdjson::dom::element& out) const;

  // A text argument: the string itself, or the full refusal text
  // "invalid args `key` for command `command`: reason".
  Result<std::string_view> text(std::string_view command, std::string_view key) const;

 private:
  static Args parse_bytes(const char* data, std::size_t size, bool copy);

  std::shared_ptr<simdjson::dom::parser> parser_;
  simdjson::dom::object object_;
  bool has_object_ = false;
  simdjson::error_code parse_error_ = simdjson::SUCCESS;
};

}  // namespace qiron_lib::json
