// The trade table commands through the real dispatcher on a real database
// file: what replace_all accepts and refuses (with its messages), the
// columns it copies out, the canonical payload, the read order, the
// (account, id) key, and that every failed call leaves the table as it was.
#include <gtest/gtest.h>

#include <simdjson.h>

#include <string>
#include <vector>

#include "lib/store/trades.h"
#include "support/trade_store.h"

namespace {

using qiron_test::json_arg;
using qiron_test::Row;
using qiron_test::TradeStore;

// The array text inside get_all's answer (a JSON string).
std::string get_all(TradeStore& s) {
  // get_all answers with a JSON string whose contents are the array text. Parsing that string
  // unescapes it. On failure the result is empty text after a recorded failure, so callers'
  // comparisons fail as well.
  auto r = s.call("qiron_trades_get_all", "{}");
  EXPECT_TRUE(r.ok) << r.payload;
  simdjson::dom::parser p;
  std::string_view text;
  if (p.parse(r.payload).get_string().get(text) != simdjson::SUCCESS) {
    ADD_FAILURE() << "get_all answer is not a JSON string: " << r.payload.substr(0, 200);
    return {};
  }
  return std::string(text);
}

// Goes through the dispatcher, with json_arg wrapping the text as the json argument, and returns
// its ok flag and payload.
qiron_test::Outcome replace(TradeStore& s, const std::string& text) {
  return s.call("qiron_trades_replace_all", json_arg(text));
}

// A table with two known rows that a failed call must leave alone.
void seed(TradeStore& s) {
  // Two trades in accounts A and B, neither with an entry time.
  auto r = replace(s, R"([{"id":"keep1","accountId":"A"},{"id":"keep2","accountId":"B"}])");
  ASSERT_TRUE(r.ok) << r.payload;
}
// The seed as get_all returns it: keys sorted (accountId before id), rows ordered by id because
// neither has an entry time.
const char* kSeeded = R"([{"accountId":"A","id":"keep1"},{"accountId":"B","id":"keep2"}])";

// Each input, whether empty, blank or an array holding no objects, succeeds with answer "0" and
// empties the seeded table. Text with nothing in it is not an error.
TEST(TradesReplace, EmptyInputsEmptyTheTable) {
  // Any White_Space character counts as nothing: U+00A0, U+3000, U+0085,
  // U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F.
  for (const char* text : {"[]", "", "   ", "\n[ ]\t", "\xC2\xA0\xE3\x80\x80\n", "[null,1,\"s\",[],true]",
                           "\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A",
                           "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\x0B\x0C"}) {
    TradeStore s;
    seed(s);
    auto r = replace(s, text);
    ASSERT_TRUE(r.ok) << "[" << text << "] " << r.payload;
    // The answer is the number of objects written.
    EXPECT_EQ(r.payload, "0") << text;
    EXPECT_EQ(s.call("qiron_trades_count", "{}").payload, "0") << text;
    EXPECT_EQ(get_all(s), "[]") << text;
  }
}

// Elements that are not objects are skipped, and nested arrays are not searched:
// [[{"id":"nested"}],{"id":"a"}] stores only a, giving "1".
TEST(TradesReplace, CountsObjectsOnly) {
  struct Case {
    const char* text;
    const char* answer;
  };
  const Case cases[] = {
      {R"([{"id":"a"},{"id":"b"},null])", "2"},
      {R"([{"id":"a"},7,{"id":"b"},{"id":"c"},null])", "3"},
      {R"([[{"id":"nested"}],{"id":"a"}])", "1"},
  };
  for (const auto& c : cases) {
    TradeStore s;
    auto r = replace(s, c.text);
    ASSERT_TRUE(r.ok) << c.text << ": " << r.payload;
    EXPECT_EQ(r.payload, c.answer) << c.text;
    EXPECT_EQ(s.call("qiron_trades_count", "{}").payload, c.answer) << c.text;
  }
}

// Calls the store directly so that raw bytes such as NUL and cut-off sequences reach the parser.
// The column is 1-based, so the mark after one space is reported at column 2.
TEST(TradesReplace, CharactersThatOnlyLookBlankAreRefused) {
  // Zero-width space, byte-order mark, a cut-off no-break space, NUL.
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"\xE2\x80\x8B", "trades json: expected value at line 1 column 1"},
      {" \xEF\xBB\xBF", "trades json: expected value at line 1 column 2"},
      {"\xC2", "trades json: expected value at line 1 column 1"},
      {"\xC2\xA0\xE2\x80", "trades json: expected value at line 1 column 1"},
      {std::string("\0", 1), "trades json: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    TradeStore s;
    seed(s);
    // A direct call returns a result with ok() and error() instead of a dispatcher Outcome.
    auto r = qiron_lib::store::trades_replace_all(s.db(), c.text);
    EXPECT_FALSE(r.ok()) << c.text;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_EQ(get_all(s), kSeeded) << c.text;
  }
}

// Each refusal names the problem with a 1-based line and column, and the seeded table survives.
// Columns count characters, not bytes: in the case with the non-ASCII string, its four characters
// fill columns 8 to 11, so x is at column 15, where counting bytes would give 19. A number's error
// points at its first character, as with 1e400 at column 16.
TEST(TradesReplace, RefusedTextsNameWhatAndWhereAndChangeNothing) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":"a"})", "trades json: invalid type: map, expected a sequence at line 1 column 1"},
      {R"(  "text")", "trades json: invalid type: string, expected a sequence at line 1 column 3"},
      {"[1] x", "trades json: trailing characters at line 1 column 5"},
      {"[1],", "trades json: trailing characters at line 1 column 4"},
      {"[1,]", "trades json: trailing comma at line 1 column 4"},
      {"[", "trades json: EOF while parsing a list at line 1 column 2"},
      {"[{\"id\":\"a\"},\n  {\"id\": }]", "trades json: expected value at line 2 column 10"},
      {R"([{"id":"a" "b"}])", "trades json: expected `,` or `}` at line 1 column 12"},
      {R"([{"id":"a"} {"id":"b"}])", "trades json: expected `,` or `]` at line 1 column 13"},
      {R"([{"id" "a"}])", "trades json: expected `:` at line 1 column 8"},
      {R"([{id:"a"}])", "trades json: key must be a string at line 1 column 3"},
      {R"(["abc)", "trades json: EOF while parsing a string at line 1 column 6"},
      {"[01]", "trades json: invalid number at line 1 column 3"},
      {"[-]", "trades json: invalid number at line 1 column 3"},
      {"[1.]", "trades json: invalid number at line 1 column 4"},
      {R"([{"id":"a","v":1e400}])", "trades json: number out of range at line 1 column 16"},
      {"[{\"id\":\"a\x01\"}]", "trades json: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
      {R"([{"id":"\x"}])", "trades json: invalid escape at line 1 column 10"},
      {R"([tru])", "trades json: expected ident at line 1 column 5"},
      {"[{\"n\":\"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\"} x]", "trades json: expected `,` or `]` at line 1 column 15"},
      {std::string(1026, '[') + std::string(1026, ']'),
       "trades json: recursion limit exceeded at line 1 column 1026"},
      {"[{\"n\":" + std::string(1023, '[') + "1" + std::string(1023, ']') + "}]",
       "trades json: recursion limit exceeded at line 1 column 1030"},
      // A broken text is reported as such even when an earlier trade has no id.
      {R"([{"x":1},{"id": tru}])", "trades json: expected ident at line 1 column 20"},
  };
  // A fresh seeded store for each case, so every case starts from the same table.
  for (const auto& c : cases) {
    TradeStore s;
    seed(s);
    auto r = replace(s, c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.payload, c.error) << c.text;
    EXPECT_EQ(get_all(s), kSeeded) << c.text;
  }
}

// A bad byte inside a string gives "invalid UTF-8" at its column; outside a string, as in
// [1,\xFF], it gives "expected value".
TEST(TradesReplace, TextThatIsNotUtf8IsRefusedWithItsPlace) {
  // The page's IPC text is always UTF-8; a direct caller's may not be.
  TradeStore s;
  seed(s);
  for (auto [text, error] : {std::pair<std::string, std::string>{"[\"\xFF\"]", "trades json: invalid UTF-8 at line 1 column 3"},
                             {"[{\"id\":\"a\xC3\"}]", "trades json: invalid UTF-8 at line 1 column 10"},
                             {"[1,\xFF]", "trades json: expected value at line 1 column 4"}}) {
    auto r = qiron_lib::store::trades_replace_all(s.db(), text);
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), error) << text;
    }
    EXPECT_EQ(get_all(s), kSeeded) << text;
  }
}

// Accepted, and the answer is "1" because the second element is an array, not an object.
TEST(TradesReplace, DeepButAllowedNestingIsStored) {
  TradeStore s;
  // 1023 containers around the innermost value: the deepest the parser takes.
  std::string deep = "[{\"id\":\"deep\",\"n\":" + std::string(1022, '[') + "1" + std::string(1022, ']') + "},"
                     + std::string(1024, '[') + std::string(1024, ']') + "]";
  auto r = replace(s, deep);
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "1");
}

// A missing, null or empty id in the third object fails the whole call; n1 and n2, already
// handled, are not kept, and the seed remains.
TEST(TradesReplace, AnyTradeWithoutAnIdRollsBackTheWholeCall) {
  for (const char* third : {R"({"x":1})", R"({"id":null})", R"({"id":""})"}) {
    TradeStore s;
    seed(s);
    auto r = replace(s, std::string(R"([{"id":"n1"},{"id":"n2"},)") + third + "]");
    EXPECT_FALSE(r.ok) << third;
    EXPECT_EQ(r.payload, "trade missing id") << third;
    EXPECT_EQ(get_all(s), kSeeded) << third;
  }
}

// The trigger aborts any insert of id 'bad'. The error is "trade upsert: " followed by the
// engine's message, and n1, written before it, is rolled back too.
TEST(TradesReplace, AnEngineFailureRollsBackTheWholeCall) {
  TradeStore s;
  seed(s);
  s.exec("CREATE TRIGGER no_bad BEFORE INSERT ON trades WHEN NEW.id = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto r = replace(s, R"([{"id":"n1"},{"id":"bad"},{"id":"n3"}])");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "trade upsert: refused by test");
  EXPECT_EQ(get_all(s), kSeeded);
}

// Rows are gathered and written in batches; the first failure in list order
// is still the one reported, a broken text still outranks both, and the
// table is left as it was, wherever the faults fall around a batch's edge.
TEST(TradesReplace, TheFirstFailureInListOrderWinsAcrossBatches) {
  const std::size_t n = 200;
  // The places sit on both sides of 64 and 128 and at both ends of the list, so faults fall just
  // before, on and after those boundaries.
  const std::size_t places[] = {0, 1, 62, 63, 64, 65, 127, 128, 129, 199};
  // An index that no element has, meaning this fault is absent.
  const std::size_t none = n;
  struct Case {
    std::size_t bad, missing, broken;  // where the engine refuses, an id is missing, the text breaks
  };
  std::vector<Case> cases;
  // For each place: each fault alone, every ordered pair of an engine refusal and a missing id,
  // and each of those with a break at 199 - a/2. For a = 0 the break is at 199, after the fault;
  // for a = 199 it is at 100, before it.
  for (std::size_t a : places) {
    cases.push_back({a, none, none});
    cases.push_back({none, a, none});
    cases.push_back({none, none, a});
    for (std::size_t b : places) {
      if (a != b) cases.push_back({a, b, none});
    }
    cases.push_back({a, none, 199 - a / 2});
    cases.push_back({none, a, 199 - a / 2});
  }
  for (const Case& c : cases) {
    std::string text = "[";
    for (std::size_t k = 0; k < n; ++k) {
      if (k) text += ",";
      if (k == c.bad) {
        text += R"({"id":"bad"})";
      } else if (k == c.missing) {
        text += R"({"x":1})";
      } else if (k == c.broken) {
        text += R"({"id": tru})";
      } else {
        text += R"({"id":"t)" + std::to_string(k) + "\"}";
      }
    }
    text += "]";
    std::string expected;
    if (c.broken != none) {
      // find gives the 0-based offset of "tru}", and the single-line ASCII text makes offset equal
      // to column, so +4 is the 1-based column of the "}" after the bad ident. In [{"x":1},{"id":
      // tru}] the offset is 16, giving column 20.
      expected = "trades json: expected ident at line 1 column " + std::to_string(text.find("tru}") + 4);
    } else {
      // Without a break, whichever of bad and missing comes first in list order decides the error.
      expected = c.bad < c.missing ? "trade upsert: refused by test" : "trade missing id";
    }
    TradeStore s;
    seed(s);
    s.exec("CREATE TRIGGER no_bad BEFORE INSERT ON trades WHEN NEW.id = 'bad' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    auto r = replace(s, text);
    const std::string where = "bad " + std::to_string(c.bad) + ", missing " + std::to_string(c.missing) +
                              ", broken " + std::to_string(c.broken);
    EXPECT_FALSE(r.ok) << where;
    EXPECT_EQ(r.payload, expected) << where;
    EXPECT_EQ(get_all(s), kSeeded) << where;
  }
}

// Nulls count toward the limit: 200,000 elements holding one object are accepted, while 200,001
// are refused with "too many trades" even though only one of them is a trade.
TEST(TradesReplace, ElementLimitCountsEveryElement) {
  auto nulls = [](std::size_t n, const std::string& first) {
    std::string t = "[" + first;
    for (std::size_t i = 0; i < n - 1; ++i) t += ",null";
    return t + "]";
  };
  {
    TradeStore s;
    seed(s);
    auto r = replace(s, nulls(200'000, R"({"id":"only"})"));
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(r.payload, "1");
  }
  {
    TradeStore s;
    seed(s);
    auto r = replace(s, nulls(200'001, R"({"id":"only"})"));
    EXPECT_EQ(r.payload, "too many trades");
    EXPECT_EQ(get_all(s), kSeeded);
    // A broken element anywhere outranks the count.
    std::string broken = nulls(200'001, "null");
    // The text ends in ",null]". size - 5 is the n of the last null, and it becomes "nul ", so the
    // final element is broken.
    broken.replace(broken.size() - 5, 4, "nul ");
    r = replace(s, broken);
    EXPECT_EQ(r.payload.rfind("trades json: expected ident at line 1 column ", 0), 0u) << r.payload;
    EXPECT_EQ(get_all(s), kSeeded);
  }
}

// 67,108,864 = 64 × 1,048,576 bytes. Text of exactly that size is accepted, but one byte more is
// refused before parsing, and the big list stays.
TEST(TradesReplace, SizeLimitIsSixtyFourMebibytes) {
  TradeStore s;
  seed(s);
  const std::size_t limit = 67'108'864;
  // 14 is the 13 characters of [{"id":"big"} plus the closing ].
  std::string text = "[{\"id\":\"big\"}" + std::string(limit - 14, ' ') + "]";
  ASSERT_EQ(text.size(), limit);
  auto r = replace(s, text);
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "1");
  // Inserting one space keeps the text valid but makes it limit + 1 bytes.
  text.insert(1, " ");
  r = replace(s, text);
  EXPECT_EQ(r.payload, "trades payload too large");
  EXPECT_EQ(get_all(s), R"([{"id":"big"}])");
}

// Integers outside 64 bits are accepted as numbers. The bare numbers around the object are skipped
// but must still parse, and only the object is written.
TEST(TradesReplace, IntegersBeyondSixtyFourBitsAreNumbers) {
  TradeStore s;
  auto r = replace(s, R"([18446744073709551616,{"id":"a","big":18446744073709551617,"neg":-9223372036854775809,"modelVersion":9223372036854775808},-99999999999999999999])");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "1");
  // Read as doubles, as the page's own parser reads them; doubles this large
  // are written in exponent form so that the store can always read them back.
  EXPECT_EQ(get_all(s), R"([{"big":1.8446744073709552e+19,"id":"a","modelVersion":9223372036854775808,"neg":-9.223372036854776e+18}])");
  // modelVersion 9223372036854775808 stays verbatim in the payload, yet the column gets "3", the
  // same value given for a string, fractional or null modelVersion below.
  EXPECT_EQ(s.query("SELECT model_version FROM trades")[0][0], "3");
}

// One trade object and its eight expected columns, where nullopt means SQL NULL.
struct ColumnCase {
  const char* trade;
  // id, account_id, entry_time, exit_time, symbol, side, net_pnl, model_version
  std::vector<std::optional<std::string>> columns;
};

// Account and time: camelCase wins, and snake_case is used only when the camelCase key is absent
// or null, so an empty accountId gives "acc-default" and not B. Side comes from side, then type,
// then direction, by the same rule. Non-string values are stored as their canonical JSON text, and
// an id of 42 becomes "42".
TEST(TradesColumns, AreCopiedOutOfTheTrade) {
  using std::nullopt;
  // netPnl, then net_pnl, then profit is the first value that parses as a finite number, whether a
  // JSON number or a numeric string. " 12.5", "1,5", "abc", true and [1] fall through, while "12."
  // gives 12.0 and "+.5" gives 0.5. modelVersion must be a JSON integer, negative allowed; 2.0,
  // 2e0, "2" and null give 3.
  const ColumnCase cases[] = {
      {R"({"id":"t1","accountId":"A","entryTime":"2024-01-01T10:00","exitTime":"2024-01-01T11:00","symbol":"EURUSD","type":"Buy","netPnl":12.5,"modelVersion":3})",
       {"t1", "A", "2024-01-01T10:00", "2024-01-01T11:00", "EURUSD", "Buy", "12.5", "3"}},
      {R"({"id":42})", {"42", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","accountId":"","account_id":"B"})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","account_id":"B","entry_time":"e","exit_time":"x"})", {"t", "B", "e", "x", "", "", nullopt, "3"}},
      {R"({"id":"t","accountId":null,"account_id":"B"})", {"t", "B", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","side":null,"type":"Sell","direction":"Buy"})", {"t", "acc-default", "", "", "", "Sell", nullopt, "3"}},
      {R"({"id":"t","direction":"Buy"})", {"t", "acc-default", "", "", "", "Buy", nullopt, "3"}},
      {R"({"id":"t","side":"","type":"Sell"})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","symbol":7,"entryTime":1.5,"exitTime":true,"side":{"b":1,"a":[2]}})",
       {"t", "acc-default", "1.5", "true", "7", R"({"a":[2],"b":1})", nullopt, "3"}},
      {R"({"id":"t","netPnl":"12.5"})", {"t", "acc-default", "", "", "", "", "12.5", "3"}},
      {R"({"id":"t","netPnl":"abc","profit":3})", {"t", "acc-default", "", "", "", "", "3.0", "3"}},
      {R"({"id":"t","netPnl":null,"profit":"abc"})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","netPnl":" 12.5"})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","netPnl":"1,5","net_pnl":"-2.5e1"})", {"t", "acc-default", "", "", "", "", "-25.0", "3"}},
      {R"({"id":"t","netPnl":true,"net_pnl":[1],"profit":"+.5"})", {"t", "acc-default", "", "", "", "", "0.5", "3"}},
      {R"({"id":"t","profit":"12."})", {"t", "acc-default", "", "", "", "", "12.0", "3"}},
      {R"({"id":"t","profit":"1e"})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","profit":"Infinity"})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","modelVersion":2})", {"t", "acc-default", "", "", "", "", nullopt, "2"}},
      {R"({"id":"t","modelVersion":"2"})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","modelVersion":2.0})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","modelVersion":null})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      {R"({"id":"t","modelVersion":-1})", {"t", "acc-default", "", "", "", "", nullopt, "-1"}},
      {R"({"id":"t","modelVersion":2e0})", {"t", "acc-default", "", "", "", "", nullopt, "3"}},
      // Of a repeated member the last counts, as the page's parser reads it.
      {R"({"id":"first","id":"second"})", {"second", "acc-default", "", "", "", "", nullopt, "3"}},
  };
  for (const auto& c : cases) {
    TradeStore s;
    auto r = replace(s, std::string("[") + c.trade + "]");
    ASSERT_TRUE(r.ok) << c.trade << ": " << r.payload;
    // The columns are selected in the order listed in ColumnCase.
    auto rows = s.query(
        "SELECT id, account_id, entry_time, exit_time, symbol, side, net_pnl, model_version FROM trades");
    ASSERT_EQ(rows.size(), 1u) << c.trade;
    EXPECT_EQ(rows[0], c.columns) << c.trade;
  }
}

TEST(TradesPayload, IsCanonicalAtEveryLevelAndKeepsEveryMember) {
  TradeStore s;
  auto r = replace(s, "[ {\n \"z\" : 1.50 , \"id\" : \"x\", \"b\": 1E2, \"a\": {\"y\": [ {\"d\":1,\"c\":2} ],"
                      " \"b\": \"\\u00fc\\/\\n\\\"\", \"a\": null}, \"accountId\": \"A\", \"customValues\":"
                      " {\"\xD8\xB3\": \"\xD9\x84\", \"B\": [true, false, -1.0]} } ]");
  ASSERT_TRUE(r.ok) << r.payload;
  const std::string expected =
      "{\"a\":{\"a\":null,\"b\":\"\xC3\xBC/\\n\\\"\",\"y\":[{\"c\":2,\"d\":1}]},\"accountId\":\"A\","
      "\"b\":100,\"customValues\":{\"B\":[true,false,-1],\"\xD8\xB3\":\"\xD9\x84\"},\"id\":\"x\",\"z\":1.5}";
  EXPECT_EQ(s.query("SELECT payload FROM trades")[0][0], expected);
  EXPECT_EQ(get_all(s), "[" + expected + "]");
}

// Payloads stored by other writers (older builds, other tools) next to the
// same trades as this store writes them: each reads back as the full
// rewrite, whether the read copies it through or parses and writes it again.
TEST(TradesRead, StoredPayloadsReadBackAsTheirFullRewrite) {
  const std::vector<std::string> payloads = {
      R"({"id":"t","b":1,"a":2})",
      R"({"id":"t","o":{"z":{"y":1,"x":2},"a":[{"d":1,"c":2}]}})",
      R"( { "id" : "t" , "a" : [ 1 , 2 ] } )",
      "{\"id\":\"t\",\n\t\"a\":1}\r\n",
      R"({"id":"t","s":"\u00e9\/\u0041"})",
      R"({"id":"t","s":"\u0008\u000a\u001F\u007f\u0000"})",
      R"({"id":"t","s":"a\"b\\c\n\u0001\u001f"})",
      R"({"\u0069d":"t","b\"":2,"a\"":1,"a":0})",
      R"({"a\"":1,"a":2,"id":"t"})",
      R"({"id":"t","n":[1.0,1e2,-0,1E+2,-0.0,0.5,1.50,1e-7,0.000012,1.2e-05,0.0001,1e-4,0.01]})",
      R"({"id":"t","n":[123456789012345678,9223372036854775807,9223372036854775808,18446744073709551615]})",
      R"({"id":"t","n":[18446744073709551616,-9223372036854775808,-9223372036854775809,1e22,1e+22]})",
      R"({"id":"t","n":[0.1,0.30000000000000004,1.7976931348623157e308,5e-324,100000000000000000000.0,9.2e18]})",
      R"({"id":"t","n":[1.10234,-203.5,123456789012345.6,1234567890123456.7,0.0012,-0.01]})",
      R"({"a":1,"a":2,"id":"t"})",
      R"({"id":"t","b":1,"a":2,"b":3})",
      "{\"id\":\"t\",\"\xD8\xB3\":\"\xD9\x84\",\"B\":[true,false,null],\"a\":{}}",
      "{\"id\":\"t\",\"deep\":" + std::string(70, '[') + "{\"b\":1,\"a\":2}" + std::string(70, ']') + "}",
      R"({"accountId":"A","customValues":{"tags":["a","b"],"score":3},"entryTime":"2024-01-01T10:15","id":"t","notes":"a \"key\" level"})",
  };
  // Makes an SQL string literal by doubling single quotes, so a payload can be written into the
  // row as it stands.
  auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  for (const std::string& payload : payloads) {
    TradeStore s;
    // The full rewrite: what this store writes for the same trade.
    auto r = replace(s, "[" + payload + "]");
    ASSERT_TRUE(r.ok) << payload << ": " << r.payload;
    const std::string written = *s.query("SELECT payload FROM trades")[0][0];
    EXPECT_EQ(get_all(s), "[" + written + "]") << payload;
    // The same row holding the other writer's text.
    s.exec("UPDATE trades SET payload = " + quoted(payload));
    EXPECT_EQ(get_all(s), "[" + written + "]") << payload;
  }
}

// Payloads the parser refuses stay out of the list, however close they come
// to canonical text.
TEST(TradesRead, PayloadsThatAreNotJsonStayOut) {
  // Rows with unparseable payloads are left out of get_all but still counted by
  // qiron_trades_count: 1 + 9 = 10.
  TradeStore s;
  auto r = replace(s, R"([{"id":"ok"}])");
  ASSERT_TRUE(r.ok) << r.payload;
  const char* bad[] = {
      "{\"id\":\"b\",\"s\":\"\xFF\"}",        // not UTF-8
      "{\"id\":\"b\",\"s\":\"\xED\xA0\x80\"}",  // an encoded surrogate
      "{\"id\":\"b\",\"s\":\"a\tb\"}",        // a raw control character
      "{\"id\":\"b\"}x",
      "{\"id\":\"b\",\"n\":01}",
      "{\"id\":\"b\",\"n\":1e400}",
      "{\"id\":\"b\",\"s\":\"\\x\"}",
      "{\"id\":\"b\",}",
      "",
  };
  int k = 0;
  for (const char* payload : bad) {
    // The bytes go in as a hex blob literal cast to TEXT, so they reach the table byte for byte,
    // including invalid UTF-8 and the empty payload.
    std::string hex;
    for (unsigned char c : std::string(payload)) {
      static const char digits[] = "0123456789ABCDEF";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    // Each row gets its own id, bad0 through bad8.
    s.exec("INSERT INTO trades(id, account_id, entry_time, payload, updated_at) VALUES('bad" + std::to_string(k++) +
           "', 'acc-default', '2023', CAST(X'" + hex + "' AS TEXT), 1)");
  }
  EXPECT_EQ(get_all(s), R"([{"id":"ok"}])");
  EXPECT_EQ(s.call("qiron_trades_count", "{}").payload, std::to_string(1 + k));
}

// Rows with an entry time come first, by entry time and then by id (b, d, e on the same day, then
// c). The NULL row z follows, then the rows with empty entry time by id: "0" before "a". The 'bad'
// row is left out of the list but counted, giving 8.
TEST(TradesRead, OrdersByEntryTimePresentThenEntryTimeThenId) {
  TradeStore s;
  auto r = replace(s, R"([{"id":"c","entryTime":"2024-01-02T00:00"},{"id":"a","entryTime":""},)"
                      R"({"id":"b","entryTime":"2024-01-01T00:00"},{"id":"e","entryTime":"2024-01-01T00:00"},)"
                      R"({"id":"d","entryTime":"2024-01-01T00:00"},{"id":"0"}])");
  ASSERT_TRUE(r.ok) << r.payload;
  // A NULL entry time (written by no command of ours) comes before the empty text.
  s.exec("INSERT INTO trades(id, account_id, entry_time, payload, updated_at) "
         "VALUES('z', 'acc-default', NULL, '{\"id\":\"z\"}', 1)");
  // A payload that is not JSON is left out of the list but still counted.
  s.exec("INSERT INTO trades(id, account_id, entry_time, payload, updated_at) "
         "VALUES('bad', 'acc-default', '2023', 'not json', 1)");
  simdjson::dom::parser p;
  std::vector<std::string> ids;
  // Parses the returned array and collects the ids in list order.
  simdjson::dom::array list = p.parse(get_all(s)).get_array();
  for (auto t : list) ids.emplace_back(std::string_view(t["id"]));
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "e", "c", "z", "0", "a"}));
  EXPECT_EQ(s.call("qiron_trades_count", "{}").payload, "8");
}

// The key is (account, id): the two "77" trades in A collapse to the last one (v 4), and the trade
// with no account goes to acc-default as its own row. The answer counts writes (4), while count
// counts rows (3).
TEST(TradesKey, SameIdInTwoAccountsIsTwoTradesAndInOneAccountOne) {
  TradeStore s;
  auto r = replace(s, R"([{"id":"77","accountId":"A","v":1},{"id":"77","accountId":"B","v":2},)"
                      R"({"id":"77","v":3},{"id":"77","accountId":"A","v":4}])");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "4");  // every object written counts, also one that replaced another
  EXPECT_EQ(get_all(s), R"([{"accountId":"A","id":"77","v":4},{"accountId":"B","id":"77","v":2},{"id":"77","v":3}])");
  EXPECT_EQ(s.call("qiron_trades_count", "{}").payload, "3");
}

// A missing json key, or one that is not a string, is refused by the dispatcher with the argument
// and command named. count and get_all accept an empty argument text; get_all answers with a JSON
// string holding [].
TEST(TradesCommands, RefuseAMissingOrMistypedArgument) {
  TradeStore s;
  auto r = s.call("qiron_trades_replace_all", "{}");
  EXPECT_EQ(r.payload, "invalid args `json` for command `qiron_trades_replace_all`: "
                       "command qiron_trades_replace_all missing required key json");
  r = s.call("qiron_trades_replace_all", R"({"json":[]})");
  EXPECT_EQ(r.payload, "invalid args `json` for command `qiron_trades_replace_all`: "
                       "invalid type: sequence, expected a string");
  r = s.call("qiron_trades_count", "");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.payload, "0");
  r = s.call("qiron_trades_get_all", "");
  EXPECT_EQ(r.payload, "\"[]\"");
}

}  // namespace
