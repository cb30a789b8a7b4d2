// Canonical JSON writer; see canonical.h.
#include "canonical.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace qiron_lib::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr auto kEscapeTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

bool needs_escape(unsigned char c) { return kEscapeTable[c]; }

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {  // not representable in JSON
    out += "null";
    return;
  }
  if (value == 0) {  // both zeros: "-0" would read back as the integer 0
    out.push_back('0');
    return;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  // The shortest form of a large whole number can be a plain digit string
  // beyond 64 bits, which many readers (simdjson among them) refuse as an
  // integer. Write those in exponent form.
  if (std::abs(value) >= 9.2e18 &&
      std::find_if(buf, res.ptr, [](char c) { return c == '.' || c == 'e'; }) == res.ptr) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  }
  out.append(buf, res.ptr);
}

void append_number(std::string& out, int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_number(std::string& out, uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_canonical(std::string& out, simdjson::dom::element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE: out += "null"; return;
    case element_type::BOOL: out += bool(value) ? "true" : "false"; return;
    case element_type::INT64: append_number(out, int64_t(value)); return;
    case element_type::UINT64: append_number(out, uint64_t(value)); return;
    case element_type::DOUBLE: append_number(out, double(value)); return;
    case element_type::STRING: append_string(out, std::string_view(value)); return;
    case element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (simdjson::dom::element child : simdjson::dom::array(value)) {
        if (!first) out.push_back(',');
        first = false;
        append_canonical(out, child);
      }
      out.push_back(']');
      return;
    }
    case element_type::OBJECT: {
      simdjson::dom::object obj(value);
      // Most objects arrive sorted already (every payload this store wrote
      // is): write those straight through without gathering their members.
      bool sorted = true;
      std::string_view prev;
      bool first = true;
      for (auto field : obj) {
        if (!first && field.key < prev) {
          sorted = false;
          break;
        }
        prev = field.key;
        first = false;
      }
      out.push_back('{');
      first = true;
      if (sorted) {
        for (auto field : obj) {
          if (!first) out.push_back(',');
          first = false;
          append_string(out, field.key);
          out.push_back(':');
          append_canonical(out, field.value);
        }
        out.push_back('}');
        return;
      }
      // One member list per nesting level, reused from call to call.
      thread_local std::vector<std::vector<std::pair<std::string_view, simdjson::dom::element>>> levels;
      thread_local std::size_t depth = 0;
      if (levels.size() <= depth) levels.resize(depth + 1);
      auto& members = levels[depth];
      members.clear();
      for (auto field : obj) members.emplace_back(field.key, field.value);
      // Duplicate keys keep their document order relative to each other.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      const std::size_t count = members.size();
      ++depth;
      for (std::size_t i = 0; i < count; ++i) {
        auto& list = levels[depth - 1];  // `levels` may grow below; index afresh
        if (i) out.push_back(',');
        append_string(out, list[i].first);
        out.push_back(':');
        append_canonical(out, list[i].second);
      }
      --depth;
      out.push_back('}');
      return;
    }
  }
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

}  // namespace qiron_lib::json
