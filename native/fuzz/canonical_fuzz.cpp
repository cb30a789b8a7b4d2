// Fuzzes the check that lets the trade read copy stored payloads through:
// a text it takes as canonical must parse and be written back byte for byte
// the same, and the writer's own output must be taken as canonical unless it
// holds a member name with an escape or nests deeper than the check goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const bool parsed = parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
  std::string out;
  if (parsed) json::append_canonical(out, root);
  if (json::is_canonical(text) && (!parsed || out != text)) std::abort();
  // Member names with an escape may be left to the writer; a backslash
  // anywhere is the simple, wider test.
  if (parsed && out.find('\\') == std::string::npos && depth_of(out) <= json::kCanonicalCheckDepth &&
      !json::is_canonical(out)) {
    std::abort();
  }
  return 0;
}
