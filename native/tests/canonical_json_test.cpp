// Canonical JSON: member order at every level, compact output, only the
// required escapes, shortest round-trip numbers; and the decoding texts and
// reply encoders built on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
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

// One writer kept across values remembers their shapes; what it writes must
// be what a fresh writer writes, whatever came before.
TEST(CanonicalJson, RememberedShapesGiveTheSameText) {
  std::string deep_a, deep_b;  // more distinct shapes nested than the writer remembers
  for (int i = 0; i < 12; ++i) {
    deep_a += "{\"z" + std::to_string(i) + "\":" + std::to_string(i) + ",\"y" + std::to_string(i) + "\":";
    deep_b += "{\"z" + std::to_string(i) + "\":" + std::to_string(i) + ",\"y" + std::to_string(i) + "\":";
  }
  deep_a += "1" + std::string(12, '}');
  deep_b += "2" + std::string(12, '}');
  std::string wide = "{";  // more members than a remembered shape holds
  for (int i = 2000; i > 0; --i) wide += (i < 2000 ? ",\"m" : "\"m") + std::to_string(i % 1500) + "\":" + std::to_string(i);
  wide += "}";
  const std::vector<Case> cases = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"b":3,"a":4})", R"({"a":4,"b":3})"},
      {R"({"a":5,"b":6})", R"({"a":5,"b":6})"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":1,"b":3})"},
      {R"({"b":4,"a":5,"b":6})", R"({"a":5,"b":4,"b":6})"},
      {R"({"b":1,"b":2,"a":3})", R"({"a":3,"b":1,"b":2})"},
      {R"({"b":1,"a":2,"c":3})", R"({"a":2,"b":1,"c":3})"},
      // The same bytes split into other names.
      {R"({"c":1,"ab":2})", R"({"ab":2,"c":1})"},
      {R"({"bc":1,"a":2})", R"({"a":2,"bc":1})"},
      {R"({"cab":1,"":2})", R"({"":2,"cab":1})"},
      // A shape inside itself, and escaped names.
      {R"({"b":{"b":1,"a":{"b":2,"a":3}},"a":4})", R"({"a":4,"b":{"a":{"a":3,"b":2},"b":1}})"},
      {R"({"b\"":1,"a\n":2})", "{\"a\\n\":2,\"b\\\"\":1}"},
      {R"({"b\"":3,"a\n":4})", "{\"a\\n\":4,\"b\\\"\":3}"},
      {R"([{"y":1,"x":2},{"y":3,"x":4},{"x":5,"y":6},{"y":7,"x":8}])",
       R"([{"x":2,"y":1},{"x":4,"y":3},{"x":5,"y":6},{"x":8,"y":7}])"},
      {deep_a, ""}, {deep_b, ""}, {deep_a, ""}, {wide, ""}, {wide, ""},
  };
  CanonicalWriter kept;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      simdjson::dom::parser parser;
      simdjson::dom::element root;
      ASSERT_EQ(parser.parse(c.in).get(root), simdjson::SUCCESS) << c.in;
      CanonicalWriter fresh_writer;
      const std::string fresh(fresh_writer.write(root));
      EXPECT_EQ(std::string(kept.write(root)), fresh) << c.in;
      if (!c.out.empty()) {
        EXPECT_EQ(fresh, c.out) << c.in;
      }
    }
  }
}

// Many records from a few name sets in a few orders, nested, written by one
// writer: each text equals that of a fresh writer.
TEST(CanonicalJson, RecordsOfRepeatedShapesThroughOneWriter) {
  std::mt19937 rng(7);
  const std::vector<std::vector<std::string>> name_sets = {
      {"id", "accountId", "symbol", "entryTime", "netPnl", "notes"}, {"b", "a"}, {"a", "b"}, {"a", "a", "b"},
      {"x", "y", "z", "w"}, {"\xD8\xB3", "Z", "_", "a"}, {"k1", "k10", "k2", "k"}, {"ab", "c"}, {"a", "bc"}};
  std::function<std::string(int)> record = [&](int depth) {
    const auto& names = name_sets[rng() % name_sets.size()];
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (rng() % 3 == 0) std::shuffle(order.begin(), order.end(), rng);
    std::string out = "{";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) out += ",";
      out += quote(names[order[i]]) + ":";
      const unsigned kind = rng() % 5;
      if (kind == 0 && depth < 4) {
        out += record(depth + 1);
      } else if (kind == 1 && depth < 4) {
        out += "[" + record(depth + 1) + "," + record(depth + 1) + "]";
      } else {
        out += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100 + 1);
      }
    }
    return out + "}";
  };
  CanonicalWriter kept;
  for (int i = 0; i < 5000; ++i) {
    const std::string text = record(0);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(text).get(root), simdjson::SUCCESS) << text;
    CanonicalWriter fresh;
    ASSERT_EQ(std::string(kept.write(root)), std::string(fresh.write(root))) << text;
  }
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

// Every byte that needs an escape, at every place of strings of every
// short length (the scans take 16, 8 and 4 bytes at a time, then single
// ones): what is written reads back as the text, as a value and as a name.
TEST(CanonicalJson, EscapesWhereverTheByteFalls) {
  const std::string specials[] = {"\"", "\\", "\x01", "\x1f", "\n", "\t", "\x7f", "\xC3\xA9"};
  CanonicalWriter writer;
  simdjson::dom::parser parser;
  for (std::size_t size = 1; size <= 40; ++size) {
    for (const std::string& special : specials) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text(size, 'x');
        text.replace(at, 1, special);
        const std::string quoted = quote(text);
        std::string_view back;
        ASSERT_EQ(parser.parse(quoted).get_string().get(back), simdjson::SUCCESS) << quoted;
        EXPECT_EQ(back, text) << quoted;
        // The same text as a name and as a value, through the writer.
        const std::string object = "{" + quoted + ":" + quoted + ",\"\":0}";
        simdjson::dom::element root;
        ASSERT_EQ(parser.parse(object).get(root), simdjson::SUCCESS) << object;
        EXPECT_EQ(std::string(writer.write(root)), "{\"\":0," + quoted + ":" + quoted + "}") << object;
      }
    }
  }
}

TEST(CanonicalJson, NumbersInShortestRoundTripForm) {
  const std::vector<Case> cases = {
      {"0", "0"},
      {"-0", "0"},  // an integer zero
      {"-0.0", "0"},  // as a script writes it; also keeps the output a fixed point
      {"-0e0", "0"},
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
      // Whole doubles beyond 64 bits keep an exponent, so they read back.
      {"77777777777727777221e0", "7.777777777772778e+19"},
      {"1.2345678901234567e21", "1.2345678901234568e+21"},
      {"1e19", "1e+19"},
      {"-2e20", "-2e+20"},
      {"9.3e18", "9.3e+18"},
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

// Short decimals take a quicker road than the general conversion; the text
// must be the shortest round-trip form all the same, at every magnitude and
// digit count, and for the doubles right beside them.
TEST(CanonicalJson, DecimalsAsTheGeneralConversionWritesThem) {
  std::mt19937_64 rng(11);
  char buf[64];
  std::size_t checked = 0;
  auto check = [&](double d) {
    if (!std::isfinite(d) || d == 0 || std::abs(d) >= 9.2e18) return;
    std::string ours;
    append_number(ours, d);
    const auto general = std::to_chars(buf, buf + sizeof buf, d);
    ASSERT_EQ(ours, std::string(buf, general.ptr)) << "bits " << std::bit_cast<uint64_t>(d);
    ++checked;
  };
  for (int i = 0; i < 300000 && !HasFatalFailure(); ++i) {
    std::string mantissa;
    for (int k = 1 + static_cast<int>(rng() % 17); k > 0; --k) mantissa.push_back(static_cast<char>('0' + rng() % 10));
    const std::string text = (rng() % 2 ? "-" : "") + mantissa + "e-" + std::to_string(rng() % 21);
    const double d = std::strtod(text.c_str(), nullptr);
    check(d);
    check(std::nextafter(d, 1e300));
    check(std::nextafter(d, -1e300));
    check(std::bit_cast<double>(rng()));
  }
  EXPECT_GT(checked, 900000u);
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
