// Half of a surrogate pair in page JSON: JavaScript's JSON.stringify writes
// it as a lone escape, and the store reads it as U+FFFD wherever it parses
// what the page sent (the trade list, argument objects, the start-up
// migration), instead of refusing the whole text.
#include <gtest/gtest.h>

#include <simdjson.h>

#include <string>
#include <vector>

#include "lib/json/args.h"
#include "lib/json/escapes.h"
#include "lib/store/database.h"
#include "lib/store/migration.h"
#include "support/temp_env.h"
#include "support/trade_store.h"

namespace {

using qiron_test::json_arg;
using qiron_test::TradeStore;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(LoneSurrogates, MendRewritesOnlyUnpairedHalves) {
  struct Case {
    std::string in;
    bool changed;
    std::string out;  // when changed
  };
  const Case cases[] = {
      {R"("tp hit \ud83d")", true, R"("tp hit \ufffd")"},
      {R"("\udc00x")", true, R"("\ufffdx")"},
      {R"("\ud83d\ude00")", false, ""},                      // a whole pair
      {R"("\ud83d\u0041")", true, R"("\ufffd\u0041")"},      // high before a plain escape
      {R"("\ude00\ud83d")", true, R"("\ufffd\ufffd")"},      // low then high: both alone
      {R"("\ud83d\ud83d\ude00")", true, R"("\ufffd\ud83d\ude00")"},
      {R"("\\ud83d")", false, ""},                           // an escaped backslash, then letters
      {R"("\\\ud83d")", true, R"("\\\ufffd")"},
      {R"("\uD83D" "\uDBFF")", true, R"("\ufffd" "\ufffd")"},
      {R"("\u00e9 \n \ud8")", false, ""},                    // cut short: left to the parser
      {"plain", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    const bool changed = qiron_lib::json::mend_lone_surrogates(c.in, out);
    EXPECT_EQ(changed, c.changed) << c.in;
    EXPECT_EQ(out, c.changed ? c.out : "untouched") << c.in;
  }
}

// The array text inside get_all's answer.
std::string get_all(TradeStore& s) {
  auto r = s.call("qiron_trades_get_all", "{}");
  EXPECT_TRUE(r.ok) << r.payload;
  simdjson::dom::parser p;
  std::string_view text;
  EXPECT_EQ(p.parse(r.payload).get_string().get(text), simdjson::SUCCESS) << r.payload;
  return std::string(text);
}

TEST(LoneSurrogates, TradeListsKeepEveryTradeWithReplacementCharacters) {
  struct Case {
    std::string list;
    std::string count;
    std::string stored;
  };
  const Case cases[] = {
      {R"([{"id":"a"},{"id":"b","comment":"tp hit \ud83d"},{"id":"c"}])", "3",
       R"([{"id":"a"},{"comment":"tp hit )" + kFffd + R"(","id":"b"},{"id":"c"}])"},
      {R"([{"id":"\udc01"}])", "1", R"([{"id":")" + kFffd + R"("}])"},
      {R"([{"id":"a","\ud800":1}])", "1", R"([{"id":"a",")" + kFffd + R"(":1}])"},
      // With an integer beyond 64 bits in the same trade, both repairs apply.
      {R"([{"id":"a","n":123456789012345678901234,"s":"x\ud83dy"}])", "1",
       R"([{"id":"a","n":1.2345678901234569e+23,"s":"x)" + kFffd + R"(y"}])"},
      {R"([{"id":"a","s":"\ud83d\ude00"}])", "1", "[{\"id\":\"a\",\"s\":\"\xF0\x9F\x98\x80\"}]"},
  };
  for (const auto& c : cases) {
    TradeStore s;
    auto r = s.call("qiron_trades_replace_all", json_arg(c.list));
    ASSERT_TRUE(r.ok) << c.list << ": " << r.payload;
    EXPECT_EQ(r.payload, c.count) << c.list;
    EXPECT_EQ(get_all(s), c.stored) << c.list;
    // The stored text is written again the same way.
    auto again = s.call("qiron_trades_replace_all", json_arg(get_all(s)));
    ASSERT_TRUE(again.ok) << again.payload;
    EXPECT_EQ(get_all(s), c.stored) << c.list;
  }
}

TEST(LoneSurrogates, BrokenTextsAreStillRefusedWhereTheyBreak) {
  struct Case {
    std::string list;
    std::string error;
  };
  const Case cases[] = {
      {R"([{"id":"\ud83d"} x])", "trades json: expected `,` or `]` at line 1 column 18"},
      {R"([{"id":"\ud83d","v":tru}])", "trades json: expected ident at line 1 column 24"},
      {R"([{"id":"\ud8zz"}])", "trades json: invalid escape at line 1 column 13"},
  };
  for (const auto& c : cases) {
    TradeStore s;
    auto r = s.call("qiron_trades_replace_all", json_arg(c.list));
    EXPECT_FALSE(r.ok) << c.list;
    EXPECT_EQ(r.payload, c.error) << c.list;
  }
}

TEST(LoneSurrogates, StoredValuesAndArgumentsReadThemAsReplacement) {
  TradeStore s;
  // The argument object as the page's JSON.stringify writes it for a value
  // that holds half a pair.
  auto set = s.call("qiron_db_set", R"({"key":"note","value":"half \ud83d here"})");
  ASSERT_TRUE(set.ok) << set.payload;
  auto got = s.call("qiron_db_get", R"({"key":"note"})");
  ASSERT_TRUE(got.ok) << got.payload;
  EXPECT_EQ(got.payload, "\"half " + kFffd + " here\"");

  auto args = qiron_lib::json::Args::parse(std::string(R"({"k":"\udfff"})"));
  auto k = args.text("cmd", "k");
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(std::string(k.value()), kFffd);
}

TEST(LoneSurrogates, TheStartUpMigrationMovesSuchTrades) {
  qiron_test::TempDir dir;
  auto c = qiron_lib::store::open_file_db(dir.path() / "qiron-data.sqlite3");
  ASSERT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  sqlite3* db = c.value().get();
  const std::string kv = R"([{"id":"a","comment":"\ud83d"},{"id":"b"}])";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv VALUES('trades', ?1, 1)", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, kv.data(), static_cast<int>(kv.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  qiron_lib::store::migrate_trades_from_kv(db);
  auto rows = qiron_test::query_rows(db, "SELECT id, payload FROM trades ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0][1], R"({"comment":")" + kFffd + R"(","id":"a"})");
}

}  // namespace
