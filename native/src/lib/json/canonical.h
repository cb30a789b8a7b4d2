// Canonical JSON output: compact, object members in ascending byte order at
// every level, only the escapes JSON requires, numbers in their shortest
// round-trip form.
//
// Writers append to a caller's buffer so large outputs grow one buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace qiron_lib::json {

// Appends `text` as a JSON string literal (quotes included). Invalid UTF-8
// is written through byte for byte; callers hand in decoded text.
void append_string(std::string& out, std::string_view text);
void append_number(std::string& out, double value);
void append_number(std::string& out, int64_t value);
void append_number(std::string& out, uint64_t value);

// Appends the canonical form of a parsed value.
void append_canonical(std::string& out, simdjson::dom::element value);

// Convenience: one string literal.
std::string quote(std::string_view text);

}  // namespace qiron_lib::json
