// Arbitrary bytes through lossy UTF-8 decoding and, where they parse as JSON,
// through the canonical writer: decoding always yields valid text and leaves
// valid text alone; canonical output parses again and is a fixed point.
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/json/canonical.h"
#include "lib/text/utf8.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiron_lib;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string decoded = text::decode_utf8_lossy(in);
  if (!text::is_valid_utf8(decoded)) fail("decoded text is not valid UTF-8");
  if (text::is_valid_utf8(in) != (decoded == in)) fail("valid input changed, or invalid input kept");
  if (text::decode_utf8_lossy(decoded) != decoded) fail("decoding is not idempotent");

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(in.data(), in.size()).get(root)) return 0;
  std::string once;
  json::append_canonical(once, root);
  simdjson::dom::parser again;
  simdjson::dom::element root2;
  if (again.parse(once).get(root2)) fail("canonical output does not parse");
  std::string twice;
  json::append_canonical(twice, root2);
  if (once != twice) fail("canonical output is not a fixed point");
  return 0;
}
