// Recognising canonical text: is_canonical must say yes only where parsing
// and writing again gives back the very same bytes, and should say yes for
// everything the writer itself produces (member names with escapes and very
// deep nesting aside, where it may leave the work to the writer).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <simdjson.h>

#include "lib/json/canonical.h"

namespace qiron_lib::json {
namespace {

// The full rewrite: parse, write canonically. Empty when the parser refuses.
std::optional<std::string> rewrite(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
  std::string out;
  append_canonical(out, root);
  return out;
}

// Exactly canonical: the parser takes it and the writer gives it back unchanged.
bool rewrites_to_itself(const std::string& text) {
  auto out = rewrite(text);
  return out && *out == text;
}

struct Case {
  std::string text;
  bool writer_only = false;  // canonical, but the check may leave it to the writer
};

// Texts around every rule: white space, order, escapes, numbers, literals,
// repeated members, and texts the parser refuses.
const std::vector<Case>& tricky() {
  static const std::vector<Case> cases = {
      {R"({"a":1,"b":2})"},
      {R"({"b":1,"a":2})"},
      {R"({"a":{"d":1,"c":2},"b":[]})"},
      {R"({"a":[{"y":1,"x":2}]})"},
      {R"({"a":1, "b":2})"},
      {R"( {"a":1})"},
      {R"({"a":1} )"},
      {"{\"a\":1}\n"},
      {R"([1,2 ,3])"},
      {R"({})"}, {R"([])"}, {R"([{},[],{"":[]}])"}, {R"({"":1,"a":2})"},
      {R"({"a":1,"a":2})"},          // repeated member in order: kept, in order
      {R"({"b":1,"a":2,"b":3})"},    // repeated member out of order
      {R"({"a":1,"ab":2,"b":3})"},
      {R"({"ab":1,"a":2})"},
      {R"({"abcdefgh":1,"abcdefghi":2})"}, {R"({"abcdefghi":1,"abcdefgh":2})"},
      {R"({"abcdefghij":1,"abcdefghik":2})"}, {R"({"abcdefghik":1,"abcdefghij":2})"},
      {R"({"abcdefg":1,"abcdefgh":2})"}, {R"({"abcdefgh":1,"abcdefg":2})"}, {R"({"abcdefgh":1,"abcdefgh":2})"},
      {"{\"a\xC3\xA9\":1,\"az\":2}"}, {"{\"az\":1,\"a\xC3\xA9\":2}"}, {R"({"":1,"":2})"}, {R"({"x":1,"":2})"},
      {R"({"b":1,"a")"}, {R"({"a":1,"b")"},
      {"{\"B\":1,\"\xD8\xB3\":2,\"a\":3}"},   // byte order, not letter order
      {"{\"\xD8\xB3\":1,\"a\":2}"},
      {R"("plain")"}, {R"("")"},
      {R"("a\"b\\c\/d")"},
      {R"("a\"b\\c")"},
      {R"("\b\f\n\r\t")"},
      {R"("\u0008")"}, {R"("\u000a")"}, {R"("\u000A")"}, {R"("\u0009")"}, {R"("\u000c")"}, {R"("\u000d")"},
      {R"("\u0000\u0001\u001f")"}, {R"("\u001F")"}, {R"("\u0020")"}, {R"("\u007f")"}, {"\"\x7f\""},
      {R"("\u00e9")"}, {"\"\xC3\xA9\""}, {R"("\ud83d\ude00")"}, {"\"\xF0\x9F\x98\x80\""},
      {"\"tab\there\""},                 // a raw control character: refused by the parser
      {"\"\xFF\""}, {"\"\xC3\""}, {"\"\xED\xA0\x80\""},  // not UTF-8: refused
      {R"("\x")"}, {R"("\u00")"}, {R"("abc)"},
      {R"({"a\"":1,"a":2})", true},      // escaped names order by their decoded bytes
      {R"({"a":2,"a\"":1})", true},
      {R"({"\u0061":1})"},
      {R"({"a\nb":1})", true},
      {"0"}, {"-0"}, {"1"}, {"-1"}, {"10"}, {"01"}, {"-01"}, {"1.0"}, {"1.5"}, {"1.50"}, {"-1.5"}, {"0.5"},
      {".5"}, {"1."}, {"+1"}, {"1e2"}, {"1E2"}, {"1E+2"}, {"100"}, {"1e+2"}, {"-0.0"}, {"0.0"}, {"0e0"},
      {"0.1"}, {"0.01"}, {"0.001"}, {"0.0001"}, {"0.00012"}, {"0.000012"}, {"1.2e-05"}, {"1.2e-5"},
      {"1.5e-07"}, {"1.5E-07"}, {"0.30000000000000004"}, {"0.3000000000000000"}, {"123456789.125"},
      {"123456789012345.6"}, {"1234567890123456.7"}, {"999999999999999.9"}, {"1e+22"}, {"1e22"},
      {"10000000000000000000000"}, {"1e+300"}, {"1e300"}, {"1e400"}, {"-1e400"}, {"5e-324"}, {"1e-400"},
      {"1.7976931348623157e+308"}, {"2.2250738585072014e-308"},
      {"9223372036854775807"}, {"9223372036854775808"}, {"18446744073709551615"}, {"18446744073709551616"},
      {"-9223372036854775808"}, {"-9223372036854775809"}, {"123456789012345678901234567890"},
      {"9.2e+18"}, {"9.3e+18"}, {"9200000000000000000"}, {"9.2e18"}, {"1e+19"}, {"7.777777777772778e+19"},
      {"true"}, {"false"}, {"null"}, {"tru"}, {"nul"}, {"True"}, {"[true,false,null]"}, {"[true ,null]"},
      {""}, {" "}, {"["}, {"]"}, {"{"}, {"[1,]"}, {"[,1]"}, {"{\"a\"}"}, {"{\"a\":}"}, {"{\"a\":1,}"},
      {"{1:2}"}, {"[1]]"}, {"[1]x"}, {"{\"a\":1}{}"}, {"[1][2]"}, {"{\"a\":1]"}, {"[1}"},
      {std::string("\"a\0b\"", 5)}, {std::string("\"a\\u0000b\"")},
      {R"({"accountId":"A","customValues":{"score":3,"tags":["a","b"]},"entryPrice":1.10234,"id":"t1","netPnl":-12.5,"notes":"a \"key\" level"})"},
      {R"({"accountId":"A","customValues":{"tags":["a","b"],"score":3},"id":"t1"})"},
  };
  return cases;
}

TEST(CanonicalCheck, SaysYesExactlyWhereTheRewriteGivesTheSameBytes) {
  for (const Case& c : tricky()) {
    const bool same = rewrites_to_itself(c.text);
    const bool fast = is_canonical(c.text);
    EXPECT_TRUE(!fast || same) << "taken as canonical but rewritten differently: " << c.text;
    EXPECT_TRUE(!same || fast || c.writer_only) << "canonical but not recognised: " << c.text;
    // The writer's own output for each text is recognised.
    if (auto out = rewrite(c.text); out && !c.writer_only) {
      EXPECT_TRUE(is_canonical(*out)) << "writer's output not recognised: " << *out << " (from " << c.text << ")";
    }
  }
}

// Every byte that matters at every place in a long string, so that it falls
// in each lane of the wide scans and in the tail after them.
TEST(CanonicalCheck, EachByteIsSeenWhereverItFallsInAString) {
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH", "\xD8\xB3\xD9\x84" "abcdefghijklmnopqrstuvwxyz0123456789AB"};
  const std::string bytes[] = {"\xFF", "\xC3", "\xED\xA0\x80", "\t", "\x01", "\"", "\\", "\\/", "\\u0008",
                               "\\n", "\\u001f", "\xC3\xA9", "\x7F", "\\\"", "\\\\"};
  for (const std::string& filler : fillers) {
    for (const std::string& b : bytes) {
      for (std::size_t at = 0; at <= filler.size(); ++at) {
        for (const std::string& text : {"\"" + filler.substr(0, at) + b + filler.substr(at) + "\"",
                                        "{\"" + filler.substr(0, at) + b + "\":1}", "[\"" + filler.substr(0, at) + b + "\"]"}) {
          const bool same = rewrites_to_itself(text);
          EXPECT_TRUE(!is_canonical(text) || same) << "taken as canonical but rewritten differently: " << text;
          EXPECT_TRUE(!same || is_canonical(text) || text[0] == '{') << "canonical but not recognised: " << text;
        }
      }
    }
  }
}

// A check that remembers skeletons answers as the whole check does: each
// scalar of a canonical record replaced by texts of every kind, right and
// wrong, after the record itself was taken.
TEST(CanonicalCheck, RememberedSkeletonsAnswerAsTheWholeCheck) {
  const std::vector<std::string> records = {
      R"({"accountId":"A","customValues":{"score":3,"tags":["a","b"]},"entryPrice":1.10234,"id":"t1","netPnl":-12.5,"notes":"a \"key\" level","ok":true})",
      R"([1,"x",null,{"a":false}])",
      R"({"a":1})",
      R"("only")",
  };
  const std::vector<std::string> scalars = {
      "0", "1", "-1", "-0", "01", "1.5", "1.50", "0.001", "0.0001", "1e2", "1e+22", "1.5e-07", "9223372036854775807",
      "9223372036854775808", "18446744073709551615", "18446744073709551616", "-9223372036854775809", "1.", ".5",
      "true", "false", "null", "tru", "nul", "True", "\"\"", "\"a\"", R"("\u0041")", R"("\n")", R"("\u000a")",
      R"("\u001f")", "\"\x7f\"", "\"\xC3\xA9\"", "\"\xFF\"", "\"\xC3\"", "\"a", "\"\t\"", R"("\x")", "{}", "[]",
      "[1]", R"({"a":1})", "", " 1", "1 ", "1,2", "\"a\"\"b\"",
  };
  CanonicalCheck kept;
  for (const std::string& record : records) {
    ASSERT_TRUE(is_canonical(record)) << record;
    std::vector<std::pair<std::size_t, std::size_t>> places;  // the record's scalars
    simdjson::dom::parser parser;
    for (std::size_t i = 0; i < record.size();) {
      const char c = record[i];
      std::size_t j = i;
      if (c == '"') {
        for (j = i + 1; record[j] != '"'; ++j) j += record[j] == '\\';
        ++j;
        if (j < record.size() && record[j] == ':') {  // a member name
          i = j + 1;
          continue;
        }
      } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
        while (j < record.size() && std::strchr(",]}", record[j]) == nullptr) ++j;
      } else {
        ++i;
        continue;
      }
      places.emplace_back(i, j);
      i = j;
    }
    ASSERT_FALSE(places.empty()) << record;
    for (auto [begin, end] : places) {
      for (const std::string& scalar : scalars) {
        ASSERT_TRUE(kept.is_canonical(record)) << record;
        const std::string text = record.substr(0, begin) + scalar + record.substr(end);
        EXPECT_EQ(kept.is_canonical(text), is_canonical(text)) << text;
      }
    }
  }
  // Same skeleton, other names: the names are part of it.
  for (const std::string& text : {std::string(R"({"b":1})"), std::string(R"({"a":1,"a":1})"), std::string(R"({"a":1})")}) {
    EXPECT_EQ(kept.is_canonical(text), is_canonical(text)) << text;
  }
}

TEST(CanonicalCheck, NestingBeyondTheCheckIsLeftToTheWriter) {
  for (std::size_t depth : {std::size_t{1}, kCanonicalCheckDepth, kCanonicalCheckDepth + 1, std::size_t{1000}}) {
    const std::string arrays = std::string(depth, '[') + "1" + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    for (const std::string& text : {arrays, objects}) {
      ASSERT_TRUE(rewrites_to_itself(text)) << depth;
      EXPECT_EQ(is_canonical(text), depth <= kCanonicalCheckDepth) << depth;
    }
  }
}

// Numbers of every size and form, against the writer: the plain forms the
// check accepts without converting are exactly those the writer gives.
TEST(CanonicalCheck, NumbersAgreeWithTheWriterAtEveryMagnitude) {
  std::mt19937_64 rng(20240611);
  std::vector<std::string> texts;
  char buf[64];
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns: every magnitude, in the writer's own form.
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    std::string out;
    append_number(out, d);
    texts.push_back(out);
    // Decimals of 1 to 18 digits with the point anywhere (also leading and
    // trailing zeros), as other tools write them.
    const int digits = 1 + static_cast<int>(rng() % 18);
    std::string mantissa;
    for (int k = 0; k < digits; ++k) mantissa.push_back(static_cast<char>('0' + rng() % 10));
    const int point = static_cast<int>(rng() % (digits + 4));
    std::string text = (rng() % 2 ? "-" : "");
    if (point >= digits) {
      text += "0." + std::string(static_cast<std::size_t>(point - digits), '0') + mantissa;
    } else {
      text += mantissa.substr(0, static_cast<std::size_t>(point == 0 ? 1 : point)) + "." +
              mantissa.substr(static_cast<std::size_t>(point == 0 ? 1 : point));
      if (text.back() == '.') text += "0";
    }
    texts.push_back(text);
    // The same value through %.*g, which other writers use.
    std::snprintf(buf, sizeof buf, "%.*g", 1 + static_cast<int>(rng() % 17), d);
    texts.emplace_back(buf);
  }
  std::size_t recognised = 0;
  for (const std::string& text : texts) {
    const bool same = rewrites_to_itself(text);
    const bool fast = is_canonical(text);
    EXPECT_EQ(fast, same) << text;
    recognised += fast;
  }
  EXPECT_GT(recognised, texts.size() / 3);  // the sweep reaches the accepting paths
}

}  // namespace
}  // namespace qiron_lib::json
