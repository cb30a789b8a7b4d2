// Decoding texts; see decode_errors.h.
#include "decode_errors.h"

#include <charconv>
#include <string>

#include "canonical.h"

namespace qiron_lib::json {

// Builds the found-value phrase by switching on the parsed element's type; doubles and strings go
// through the canonical writers, so a double prints in its shortest round-trip form and a string
// gets JSON quotes and escapes, e.g. x gives string "x".
std::string describe_unexpected(simdjson::dom::element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE:
      return "null";
    case element_type::BOOL:
      return std::string("boolean `") + (bool(value) ? "true" : "false") + "`";
    case element_type::INT64:
      return "integer `" + std::to_string(int64_t(value)) + "`";
    case element_type::UINT64:
      return "integer `" + std::to_string(uint64_t(value)) + "`";
    case element_type::DOUBLE: {
      std::string out = "floating point `";
      append_number(out, double(value));
      return out + "`";
    }
    case element_type::STRING: {
      std::string out = "string ";
      append_string(out, std::string_view(value));
      return out;
    }
    case element_type::ARRAY:
      return "sequence";
    case element_type::OBJECT:
      return "map";
  }
  // Reached only when the type matches none of the cases above, since the switch has no default.
  return "value";
}

std::string invalid_type(simdjson::dom::element found, std::string_view expected) {
  // For example, integer 5 against kExpectedString gives "invalid type: integer `5`, expected a
  // string".
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Key "entries", command "set" and reason "missing field `key`" give "invalid args `entries` for
// command `set`: missing field `key`".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

}  // namespace qiron_lib::json
