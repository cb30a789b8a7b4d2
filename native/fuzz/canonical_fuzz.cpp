// Fuzzes the canonical writer and the check that lets the trade read copy
// stored payloads through. The writer, which remembers object shapes from
// value to value, must write what a plain full rewrite writes (every object
// stably sorted afresh), also on a second pass when every shape is known; a
// text the check takes as canonical must parse and be written back byte for
// byte the same; the writer's own output must be taken as canonical unless
// it holds a member name with an escape or nests deeper than the check
// goes; and the check that remembers skeletons answers as the whole check.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "lib/json/canonical.h"

namespace json = qiron_lib::json;

namespace {

// Deepest nesting of the canonical text `t`, strings skipped.
std::size_t depth_of(std::string_view t) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i) {
        if (t[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The full rewrite, with nothing remembered.
void rewrite(std::string& out, simdjson::dom::element v) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::NULL_VALUE: out += "null"; return;
    case element_type::BOOL: out += bool(v) ? "true" : "false"; return;
    case element_type::INT64: json::append_number(out, int64_t(v)); return;
    case element_type::UINT64: json::append_number(out, uint64_t(v)); return;
    case element_type::DOUBLE: json::append_number(out, double(v)); return;
    case element_type::STRING: json::append_string(out, std::string_view(v)); return;
    case element_type::ARRAY: {
      out += '[';
      bool first = true;
      for (simdjson::dom::element child : simdjson::dom::array(v)) {
        if (!first) out += ',';
        first = false;
        rewrite(out, child);
      }
      out += ']';
      return;
    }
    case element_type::OBJECT: {
      std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
      for (auto field : simdjson::dom::object(v)) members.emplace_back(field.key, field.value);
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        json::append_string(out, members[i].first);
        out += ':';
        rewrite(out, members[i].second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const bool parsed = parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
  std::string out;
  if (parsed) {
    json::append_canonical(out, root);
    std::string full;
    rewrite(full, root);
    if (out != full) std::abort();
    static json::CanonicalWriter kept;  // shapes of earlier inputs, then of this one
    if (kept.write(root) != full || kept.write(root) != full) std::abort();
  }
  if (json::is_canonical(text) && (!parsed || out != text)) std::abort();
  // The check that remembers skeletons, warmed by earlier inputs and by
  // this one's canonical form, answers as the whole check.
  static json::CanonicalCheck remembering;
  if (parsed && remembering.is_canonical(out) != json::is_canonical(out)) std::abort();
  if (remembering.is_canonical(text) != json::is_canonical(text)) std::abort();
  // Member names with an escape may be left to the writer; a backslash
  // anywhere is the simple, wider test.
  if (parsed && out.find('\\') == std::string::npos && depth_of(out) <= json::kCanonicalCheckDepth &&
      !json::is_canonical(out)) {
    std::abort();
  }
  return 0;
}
