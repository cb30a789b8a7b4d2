// The strict checker's verdicts on numbers: the JSON grammar, a double that
// overflows refused where it begins, one that underflows taken, and
// integers beyond 64 bits named for the caller.
#include <gtest/gtest.h>

#include <string>

#include "lib/json/syntax.h"

namespace {

using qiron_lib::json::check_value;
using qiron_lib::json::Spans;

struct Case {
  std::string text;
  std::string verdict;  // "ok", "ok big" (an integer beyond 64 bits) or "{what} @{offset}"
};

std::string verdict(const std::string& text) {
  Spans big;
  const auto e = check_value(text, 0, text.size(), &big);
  if (e) return e->what + " @" + std::to_string(e->offset);
  if (big.empty()) return "ok";
  return big.size() == 1 && big[0].first == 0 && big[0].second == text.size() ? "ok big" : "ok spans?";
}

TEST(JsonSyntaxNumbers, AcceptedAndRefusedAsTheGrammarAndTheDoublesSay) {
  const Case cases[] = {
      {"0", "ok"},
      {"-0", "ok"},
      {"0.1", "ok"},
      {"-0.0e-0", "ok"},
      {"1e308", "ok"},
      {"1.7976931348623158e308", "ok"},
      {"1.7976931348623159e308", "number out of range @0"},
      {"1e309", "number out of range @0"},
      {"-1e400", "number out of range @0"},
      {"1" + std::string(400, '0') + ".0", "number out of range @0"},
      {"0.0000001e99999999999999999999", "number out of range @0"},
      {"1e-320", "ok"},
      {"1e-400", "ok"},  // a zero, as the fast parser reads it too
      {"-1e-99999999999999999999", "ok"},
      {"9007199254740993", "ok"},
      {"9223372036854775807", "ok"},
      {"-9223372036854775808", "ok"},
      {"-9223372036854775809", "ok big"},
      {"18446744073709551615", "ok"},
      {"18446744073709551616", "ok big"},
      {"123456789012345678901234567890", "ok big"},
      {"1.", "invalid number @2"},
      {".5", "expected value @0"},
      {"+1", "expected value @0"},
      {"-", "invalid number @1"},
      {"01", "invalid number @1"},
      {"-01", "invalid number @2"},
      {"1e", "invalid number @2"},
      {"1e+", "invalid number @3"},
      {"1.e5", "invalid number @2"},
      {"1.5.2", "invalid number @3"},
      {"1e5e5", "invalid number @3"},
      {"0x10", "trailing characters @1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.text), c.verdict) << "input: " << c.text;
  }
}

}  // namespace
