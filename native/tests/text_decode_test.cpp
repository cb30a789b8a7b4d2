// Decoding of file bytes by byte-order mark, UTF-16 with broken
// surrogates, and the full Unicode case mappings and White_Space trimming.
#include <gtest/gtest.h>

#include <string>

#include "lib/text/decode.h"
#include "lib/text/unicode.h"
#include "lib/text/utf8.h"

namespace {

using qiron_lib::text::decode_marked_text;
using qiron_lib::text::decode_utf16_lossy;

std::string hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

struct DecodeCase {
  std::string bytes;
  std::string text;
};

TEST(DecodeMarkedText, TableOfMarksAndEncodings) {
  const std::string fffd = "\xEF\xBF\xBD";
  const DecodeCase cases[] = {
      {std::string("\xFF\xFE\x41\x00\x42\x00", 6), "AB"},
      {std::string("\xFF\xFE\x41\x00\x42", 5), "A"},  // odd byte dropped
      {std::string("\xFE\xFF\x00\x41", 4), "A"},
      {"\xFF\xFE", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xFE\xFF", ""},
      {std::string("\xFF\xFE\x00\xD8\x41\x00", 6), fffd + "A"},  // lone high surrogate
      {std::string("\xFF\xFE\x41\x00\x00\xDC", 6), "A" + fffd},  // lone low surrogate
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // U+1F600 as a pair
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
      {std::string("\xFF\xFE\x00\xD8\x00\xD8\x00\xDC", 8), fffd + "\xF0\x90\x80\x80"},
      {std::string("\xFF\xFE\x00\xD8", 4), fffd},  // high surrogate at the end
      {"\x41\xC3\x28", "A" + fffd + "("},
      {std::string("A\0B\0", 4), std::string("A\0B\0", 4)},  // UTF-16 without a mark stays UTF-8
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xEF\xBB", fffd},  // two bytes of a mark: ill-formed UTF-8
      {"\xFF", fffd},
      {"", ""},
      {"\xE0\x80\x80", fffd + fffd + fffd},      // overlong: each byte its own subpart
      {"\xF0\x9F\x98", fffd},                    // truncated sequence: one subpart
      {"\xED\xA0\x80", fffd + fffd + fffd},      // encoded surrogate
      {std::string("a\r\nb\0c", 6), std::string("a\r\nb\0c", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(decode_marked_text(c.bytes)), hex(c.text)) << "input bytes: " << hex(c.bytes);
  }
}

TEST(DecodeMarkedText, AlwaysWellFormed) {
  // Every two-byte input after each mark.
  for (const std::string mark : {"", "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"}) {
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; b += 7) {
        const std::string in = mark + std::string{char(a), char(b), char(b ^ a)};
        ASSERT_TRUE(qiron_lib::text::is_valid_utf8(decode_marked_text(in))) << hex(in);
      }
    }
  }
}

struct CaseMapCase {
  std::string in, upper, lower;
};

TEST(UnicodeCase, FullMappingsIndependentOfLocale) {
  const CaseMapCase cases[] = {
      {"qiron\\Shots", "QIRON\\SHOTS", "qiron\\shots"},
      {"stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e"},   // ß -> SS
      {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                 // İ -> i + U+0307
      {"q\xC4\xB1ron", "QIRON", "q\xC4\xB1ron"},             // dotless ı upper-cases to I
      {"\xEF\xAC\x81", "FI", "\xEF\xAC\x81"},                // the ﬁ ligature
      {"\xE2\x84\xAA", "\xE2\x84\xAA", "k"},                 // Kelvin sign
      {"A\xCE\xA3", "A\xCE\xA3", "a\xCF\x82"},               // final sigma after a letter
      {"\xCE\xA3", "\xCE\xA3", "\xCF\x83"},                  // a lone sigma is not final
      {"TERMINAL64.EXE", "TERMINAL64.EXE", "terminal64.exe"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(qiron_lib::text::to_upper_full(c.in)), hex(c.upper)) << "upper of " << hex(c.in);
    EXPECT_EQ(hex(qiron_lib::text::to_lower_full(c.in)), hex(c.lower)) << "lower of " << hex(c.in);
  }
}

TEST(UnicodeWhiteSpace, ThePropertyAndNothingElse) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                            0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                            0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                            0x3000};
  for (char32_t cp : white) {
    EXPECT_TRUE(qiron_lib::text::is_white_space(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
  const char32_t not_white[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x7F, 0x180E, 0x200B, 0x200C,
                                0x200D, 0x2060, 0xFEFF, 0x3001, 0xFFFD, 0x10FFFF};
  for (char32_t cp : not_white) {
    EXPECT_FALSE(qiron_lib::text::is_white_space(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(UnicodeCodePoints, NextReadsOneCharacterOrOneMaximalSubpart) {
  struct Case {
    std::string in;
    std::vector<char32_t> cps;
    std::vector<std::size_t> ends;
  };
  const Case cases[] = {
      {"a", {0x61}, {1}},
      {"\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80", {0xE9, 0x2019, 0x1F600}, {2, 5, 9}},
      {"\xE2\x80" "a", {0xFFFD, 0x61}, {2, 3}},  // truncated sequence, then a letter
      {"\xFF\x80", {0xFFFD, 0xFFFD}, {1, 2}},
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 2, 3}},  // a surrogate is no character
  };
  for (const auto& c : cases) {
    std::vector<char32_t> cps;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < c.in.size();) {
      cps.push_back(qiron_lib::text::next_code_point(c.in, i));
      ends.push_back(i);
    }
    EXPECT_EQ(cps, c.cps) << "input: " << hex(c.in);
    EXPECT_EQ(ends, c.ends) << "input: " << hex(c.in);
  }
}

TEST(UnicodeWhiteSpace, TrimsTheWhiteSpaceProperty) {
  struct TrimCase {
    std::string in, out;
  };
  const TrimCase cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\xC2\x85" "a\xC2\xA0", "a"},                         // NEL and no-break space
      {"\xE3\x80\x80" "a\xE2\x80\xA8\xE2\x80\xAF", "a"},     // ideographic, line sep., narrow nbsp
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},              // zero-width space is no White_Space
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},              // neither is the byte-order mark
      {"\x1C" "a", "\x1C" "a"},
      {"    ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(std::string(qiron_lib::text::trim_white_space(c.in))), hex(c.out))
        << "input: " << hex(c.in);
  }
}

}  // namespace
