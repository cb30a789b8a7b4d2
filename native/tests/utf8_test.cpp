// UTF-8 validation and lossy decoding: one U+FFFD per maximal ill-formed
// subpart, well-formed text unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/text/utf8.h"

namespace qiron_lib::text {
namespace {

// Expected outputs are built by concatenating this three-byte sequence, so a row's replacement
// count can be read by counting R terms.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Renders each byte as two uppercase hex digits and a space, e.g. byte 0xC3 gives "C3 ", so
// failure messages show invalid or invisible bytes plainly.
std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps bytes of 0x80 and above non-negative, so c >> 4 stays within
  // 0..15 and indexes the digit table.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}

// A row pairs input bytes with the expected lossy output; a row whose output equals its input
// marks well-formed text.
struct Case {
  std::string in, out;
};

const std::vector<Case>& cases() {
  // Function-local static: the table is built once, on first call, and shared by every later call.
  static const std::vector<Case> c = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      // The example of the Unicode standard's "maximal subpart" practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\x80", R},
      {"\xBF\x80", R + R},
      {"\xC0\xAF", R + R},              // overlong lead bytes are never valid
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R},      // overlong three-byte form
      {"\xE0\x9F\xBF", R + R + R},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"\xED\xA0\x80", R + R + R},      // surrogate
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xF0\x80\x80\x80", R + R + R + R},
      {"\xF0\x90\x80", R},              // truncated at the end
      {"\xF0\x90\x80x", R + "x"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
      {"\xFE\xFF", R + R},
      {"\xE2\x82", R},
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"a\xC3", "a" + R},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  return c;
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  for (const auto& c : cases()) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << hex(c.in);
    // Validity is not listed separately: input must count as valid exactly when decoding leaves it
    // unchanged, so the two functions cannot disagree on any row.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << hex(c.in);
    EXPECT_TRUE(is_valid_utf8(c.out)) << hex(c.in);
  }
}

TEST(Utf8, ArbitraryBytesAlwaysDecodeToValidText) {
  // Deterministic pseudo-random byte strings weighted toward lead and
  // continuation bytes, where the interesting cases are.
  uint32_t x = 12345;
  // Linear congruential step with unsigned 32-bit wraparound; the fixed seed makes every run test
  // the same 20000 strings.
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  const unsigned char pool[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    // Lengths run from 0 to 11, so the empty string is among the inputs.
    const std::size_t n = next() % 12;
    // The pool holds unsigned char, so sizeof pool is its element count, 17.
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(pool[next() % sizeof pool]));
    const std::string d = decode_utf8_lossy(s);
    ASSERT_TRUE(is_valid_utf8(d)) << hex(s);
    ASSERT_EQ(is_valid_utf8(s), d == s) << hex(s);
    // Well-formed pieces survive: decoding is idempotent.
    ASSERT_EQ(decode_utf8_lossy(d), d) << hex(s);
  }
}

TEST(Utf8, AppendScalarValues) {
  struct Cp {
    char32_t cp;
    std::string utf8;
  };
  const std::vector<Cp> cps = {
      {0x41, "A"},           {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},   {0x800, "\xE0\xA0\x80"}, {0xFFFD, R},
      {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, R},           {0xDFFF, R},             {0x110000, R},
  };
  for (const auto& c : cps) {
    // Starting from "<" checks that append_utf8 appends to existing text rather than overwriting
    // it.
    std::string out = "<";
    append_utf8(out, c.cp);
    // std::hex makes a failing code point print in hex, matching the table.
    EXPECT_EQ(out, "<" + c.utf8) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

TEST(Utf8, PathTextKeepsUtf8NamesAndReplacesOtherBytes) {
  const std::vector<Case> cases = {
      {"/data/\xd9\x82\xd9\x8a/x", "/data/\xd9\x82\xd9\x8a/x"},
      {"/data/\xff/x\xe2\x82", "/data/" + R + "/x" + R},
      {"closed-trades.jsonl", "closed-trades.jsonl"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Both sides go through hex so a mismatch prints bytes, not raw text.
    EXPECT_EQ(hex(path_text(std::filesystem::path(c.in))), hex(c.out)) << hex(c.in);
  }
}

}  // namespace
}  // namespace qiron_lib::text
