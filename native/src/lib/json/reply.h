// Encoding of command results as the one JSON value of a reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canonical.h"

namespace qiron_lib::json {

// Each function turns one command result into the text of a single JSON value: null, true or
// false, a decimal count, a quoted string, null for an absent text, or an array of quoted strings.
inline std::string encode_null() { return "null"; }
inline std::string encode_bool(bool v) { return v ? "true" : "false"; }
inline std::string encode_count(uint32_t n) { return std::to_string(n); }
inline std::string encode_text(std::string_view s) { return quote(s); }
inline std::string encode_optional_text(const std::optional<std::string>& s) {
  return s ? quote(*s) : encode_null();
}
inline std::string encode_texts(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A comma goes before every element but the first, so an empty list gives "[]" and two
    // elements give ["a","b"].
    if (i) out.push_back(',');
    append_string(out, list[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace qiron_lib::json
