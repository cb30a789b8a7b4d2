// Finding the elements of an array text: for every text, the split and the
// element parses together take exactly what the whole-text parser takes as
// an array, and the ranges found are the array's elements.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <simdjson.h>

#include "lib/json/canonical.h"
#include "lib/json/elements.h"

namespace qiron_lib::json {
namespace {

// The canonical text of each element, by parsing the whole text; empty
// optional when the whole-text parser takes no array from it.
std::optional<std::vector<std::string>> whole_elements(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::array array;
  if (parser.parse(text).get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  std::vector<std::string> out;
  for (simdjson::dom::element e : array) {
    out.emplace_back();
    append_canonical(out.back(), e);
  }
  return out;
}

// The same from the split: each range parsed on its own.
std::optional<std::vector<std::string>> split_elements(const std::string& text) {
  Spans spans;
  if (!split_array(text, spans)) return std::nullopt;
  std::vector<std::string> out;
  simdjson::dom::parser parser;
  for (auto [begin, end] : spans) {
    if (begin >= end || end > text.size()) ADD_FAILURE() << "range out of the text: " << text;
    simdjson::dom::element e;
    if (parser.parse(text.substr(begin, end - begin)).get(e) != simdjson::SUCCESS) return std::nullopt;
    out.emplace_back();
    append_canonical(out.back(), e);
  }
  return out;
}

void expect_agree(const std::string& text) {
  const auto whole = whole_elements(text);
  const auto split = split_elements(text);
  ASSERT_EQ(whole.has_value(), split.has_value()) << (whole ? "refused a valid array: " : "took a bad text: ") << text;
  if (whole) {
    EXPECT_EQ(*whole, *split) << text;
  }
}

TEST(SplitArray, AgreesWithTheWholeTextParser) {
  const std::vector<std::string> texts = {
      "[]", " [ ] ", "\t\r\n[\n]\n", "[1]", "[1,2,3]", " [ 1 , 2 ,3 ] ", "[null,true,false]",
      R"(["a","b,c","d]e","f[g","h{i","j}k"])", R"(["\"","\\","\\\"",",\"]"])", R"([{"a":[1,{"b":"]"}]},[[],{}]])",
      R"([{"a":1},{"b":2}])", "[[[[[]]]]]", R"(["\u005d",",",""])",
      // Refused: frame faults and elements that are no single value.
      "", " ", "[", "]", "[1", "[1,", "[1,]", "[,1]", "[,]", "[1,,2]", "[1 2]", "[{}{}]", R"([{} {"a":1}])",
      "[1]]", "[1],", "[1] x", "x[1]", "{}", R"({"a":[1]})", "1", R"("[1]")", "[}", "[{]}]", "[{]", "[[1}]",
      R"(["abc])", R"(["abc\"])", R"(["a\\"b"])", "[tru]", "[nul,1]", "[01]", "[1.]", "[-]", "[\"\t\"]",
      "\v[1]", "[1]\v", "[\v1]", "[1\f]", "[\xC2\xA0" "1]",
  };
  for (const std::string& text : texts) expect_agree(text);
}

// Quotes, escapes and brackets at every place around the block boundaries.
TEST(SplitArray, StringsAndEscapesAcrossBlockBoundaries) {
  const std::string pieces[] = {"\\\"", "\\\\", "\\\\\\\"", "]", ",", "[", "{", "}", "\\\\\\\\", "\xD8\xB3"};
  for (std::size_t pad = 0; pad < 140; ++pad) {
    for (const std::string& piece : pieces) {
      const std::string body = std::string(pad, 'x') + piece + "y";
      expect_agree("[\"" + body + "\",1]");
      expect_agree("[{\"" + body + "\":[\"" + body + "\"]},\"" + body + "\"]");
      expect_agree(std::string(pad % 7, ' ') + "[" + std::string(pad, ' ') + "\"" + body + "\"" + std::string(pad % 5, ' ') + "]");
    }
    // A reverse solidus run ending exactly at a boundary, odd and even.
    for (std::size_t run = 1; run <= 4; ++run) {
      expect_agree("[\"" + std::string(pad, 'x') + std::string(run, '\\') + "\"]");
      expect_agree("[\"" + std::string(pad, 'x') + std::string(run, '\\') + "\",2]");
    }
  }
}

// Random texts over the bytes that matter, most of them near-arrays.
TEST(SplitArray, RandomTextsAgree) {
  std::mt19937 rng(20240611);
  const std::string alphabet[] = {"[", "]", "{", "}", ",", ":", "\"", "\\", " ", "1", "a", "\"k\":", "null", "\"s\""};
  for (int i = 0; i < 40000; ++i) {
    std::string text = "[";
    const int n = static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) text += alphabet[rng() % std::size(alphabet)];
    if (rng() % 4) text += "]";
    expect_agree(text);
    if (HasFatalFailure()) return;
  }
}

TEST(SplitArray, LongListsOfRecords) {
  std::string text = "[";
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string e = "{\"id\":\"t" + std::to_string(i) + "\",\"n\":\"" + std::string(i % 97, 'q') + "\\\"" +
                          std::string(i % 13, '\\') + std::string(i % 13, '\\') + "\",\"v\":[" + std::to_string(i) + "]}";
    if (i) text += i % 3 ? "," : " ,\n ";
    text += e;
  }
  text += "]";
  expect_agree(text);
  Spans spans;
  ASSERT_TRUE(split_array(text, spans));
  EXPECT_EQ(spans.size(), 3000u);
}

}  // namespace
}  // namespace qiron_lib::json
