// Canonical JSON: member order at every level, compact output, only the
// required escapes, shortest round-trip numbers; and the decoding texts and
// reply encoders built on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <simdjson.h>

#include "lib/json/canonical.h"
#include "lib/json/decode_errors.h"
#include "lib/json/reply.h"

namespace qiron_lib::json {
namespace {

std::string canonical(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto error = parser.parse(text).get(root);
  EXPECT_EQ(error, simdjson::SUCCESS) << text;
  if (error) return "<parse error>";
  std::string out;
  append_canonical(out, root);
  return out;
}

struct Case {
  std::string in, out;
};

TEST(CanonicalJson, MembersAreOrderedByBytesAtEveryLevel) {
  const std::vector<Case> cases = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"( { "b" : { "d" : [ { "z" : 1 , "y" : 2 } , [ ] , { } ] , "c" : null } , "a" : true } )",
       R"({"a":true,"b":{"c":null,"d":[{"y":2,"z":1},[],{}]}})"},
      {"{\"\xC3\xA9\":1,\"a\":2,\"_\":3,\"Z\":4,\"aa\":5,\"\":6}",
       "{\"\":6,\"Z\":4,\"_\":3,\"a\":2,\"aa\":5,\"\xC3\xA9\":1}"},
      // Escaped keys sort by their decoded bytes.
      {R"({"\u0062":1,"a\u0000":2,"a":3})", "{\"a\":3,\"a\\u0000\":2,\"b\":1}"},
      {R"([3,1,2])", R"([3,1,2])"},  // arrays keep their order
      {R"("x")", R"("x")"},
      {"null", "null"},
      {"false", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.in), c.out) << c.in;
}

TEST(CanonicalJson, OnlyTheRequiredEscapes) {
  const std::vector<Case> cases = {
      {R"("\" \\ \/ \b \f \n \r \t")", R"("\" \\ / \b \f \n \r \t")"},
      {R"("\u0000\u0001\u001f\u007f")", "\"\\u0000\\u0001\\u001f\x7f\""},
      {R"("\u00e9\u20ac\ud83d\ude00\u2028\u2029")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\xA8\xE2\x80\xA9\""},
      {"\"raw \xD9\x81 text <>&'\"", "\"raw \xD9\x81 text <>&'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.in), c.out) << c.in;
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(CanonicalJson, NumbersInShortestRoundTripForm) {
  const std::vector<Case> cases = {
      {"0", "0"},
      {"-0", "0"},  // an integer zero
      {"-0.0", "-0"},
      {"1.0", "1"},
      {"1e2", "100"},
      {"0.1", "0.1"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"123456789.125", "123456789.125"},
      {"1.5E-7", "1.5e-07"},
      {"1e300", "1e+300"},
      {"5e-324", "5e-324"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    const std::string out = canonical(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Whatever the form, it reads back as the same number.
    simdjson::dom::parser a, b;
    double x = 0, y = 0;
    if (a.parse(c.in).get_double().get(x) == simdjson::SUCCESS &&
        b.parse(out).get_double().get(y) == simdjson::SUCCESS) {
      EXPECT_EQ(x, y) << c.in;
    }
  }
  std::string out;
  append_number(out, std::numeric_limits<double>::quiet_NaN());
  append_number(out, std::numeric_limits<double>::infinity());
  out += ",";
  append_number(out, int64_t{-42});
  append_number(out, uint64_t{42});
  EXPECT_EQ(out, "nullnull,-4242");
}

TEST(DecodeTexts, DescribeTheValueFoundAndWhatWasExpected) {
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"-5", "invalid type: integer `-5`, expected a string"},
      {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected a string"},
      {"[1]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
      {R"("a\"b")", R"(invalid type: string "a\"b", expected a string)"},
  };
  for (const auto& c : cases) {
    simdjson::dom::parser parser;
    simdjson::dom::element v;
    ASSERT_EQ(parser.parse(c.in).get(v), simdjson::SUCCESS) << c.in;
    EXPECT_EQ(invalid_type(v, "a string"), c.out) << c.in;
  }
  EXPECT_EQ(missing_field("value"), "missing field `value`");
  EXPECT_EQ(invalid_length(3, "a tuple of size 2"), "invalid length 3, expected a tuple of size 2");
  EXPECT_EQ(missing_required_key("qiron_db_get", "key"), "command qiron_db_get missing required key key");
  EXPECT_EQ(invalid_args("key", "qiron_db_get", "why"), "invalid args `key` for command `qiron_db_get`: why");
}

TEST(ReplyEncoding, EachResultTypeHasOneJsonForm) {
  EXPECT_EQ(encode_null(), "null");
  EXPECT_EQ(encode_bool(true), "true");
  EXPECT_EQ(encode_bool(false), "false");
  EXPECT_EQ(encode_count(0), "0");
  EXPECT_EQ(encode_count(4'294'967'295u), "4294967295");
  EXPECT_EQ(encode_text("a\"b"), R"("a\"b")");
  EXPECT_EQ(encode_optional_text(std::nullopt), "null");
  EXPECT_EQ(encode_optional_text(std::string()), R"("")");
  EXPECT_EQ(encode_texts({}), "[]");
  EXPECT_EQ(encode_texts({"A", "", "b\n"}), R"(["A","","b\n"])");
}

}  // namespace
}  // namespace qiron_lib::json
