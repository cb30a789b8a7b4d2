// qiron_db_set_batch through the real dispatcher on a real database file:
// KvEntry decoding in both forms, the 500-entry limit, the per-entry rules
// and the one transaction that a bad entry rolls back.
#include <gtest/gtest.h>

#include <string>

#include "support/trade_store.h"

namespace {

using qiron_test::TradeStore;

// Prefix shared by every decoding failure of the `entries` argument.
const std::string kFrame = "invalid args `entries` for command `qiron_db_set_batch`: ";

// For example, entries_of(2) gives [{"key":"k0","value":"v0"},{"key":"k1","value":"v1"}]. The
// prefix keeps a second batch's keys apart from the first's.
std::string entries_of(int n, const std::string& prefix = "k") {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "{\"key\":\"" + prefix + std::to_string(i) + "\",\"value\":\"v" + std::to_string(i) + "\"}";
  }
  return out + "]";
}

std::size_t kv_rows(TradeStore& s) { return s.query("SELECT key FROM kv").size(); }

struct DecodeCase {
  const char* entries;  // the raw JSON of the argument
  const char* reason;   // the decoding reason inside the frame
};

TEST(BatchDecode, RefusesWithTheDecodingMessageAndWritesNothing) {
  // Objects report `key` as missing before `value`, and unknown members are ignored. An array
  // reports a wrong element type before checking its length, so [1,2,3] fails on its first
  // element.
  const DecodeCase cases[] = {
      {R"({"key":"a","value":"b"})", "invalid type: map, expected a sequence"},
      {R"("abc")", "invalid type: string \"abc\", expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {R"(["plain"])", "invalid type: string \"plain\", expected struct KvEntry"},
      {R"([7])", "invalid type: integer `7`, expected struct KvEntry"},
      {R"([true])", "invalid type: boolean `true`, expected struct KvEntry"},
      {R"([null])", "invalid type: null, expected struct KvEntry"},
      {R"([{"key":1,"value":2}])", "invalid type: integer `1`, expected a string"},
      {R"([{"value":2,"key":"k"}])", "invalid type: integer `2`, expected a string"},
      {R"([{"value":false}])", "invalid type: boolean `false`, expected a string"},
      {R"([{"key":null}])", "invalid type: null, expected a string"},
      {R"([{}])", "missing field `key`"},
      {R"([{"value":"v"}])", "missing field `key`"},
      {R"([{"key":"k"}])", "missing field `value`"},
      {R"([{"key":"k","other":1}])", "missing field `value`"},
      {R"([[]])", "invalid length 0, expected struct KvEntry with 2 elements"},
      {R"([[1]])", "invalid type: integer `1`, expected a string"},
      {R"([[1,2,3]])", "invalid type: integer `1`, expected a string"},
      {R"([["k"]])", "invalid length 1, expected struct KvEntry with 2 elements"},
      {R"([["k",2]])", "invalid type: integer `2`, expected a string"},
      {R"([["k","v","x"]])", "invalid length 3, expected fewer elements in array"},
      {R"([["k","v",1,2]])", "invalid length 4, expected fewer elements in array"},
      // Elements in list order: the first bad one is reported.
      {R"([{"key":"a","value":"b"},["k"],7])", "invalid length 1, expected struct KvEntry with 2 elements"},
  };
  for (const auto& c : cases) {
    // A fresh store per case, so a zero row count shows that this case alone wrote nothing.
    TradeStore s;
    auto r = s.call("qiron_db_set_batch", std::string("{\"entries\":") + c.entries + "}");
    EXPECT_FALSE(r.ok) << c.entries;
    EXPECT_EQ(r.payload, kFrame + c.reason) << c.entries;
    EXPECT_EQ(kv_rows(s), 0u) << c.entries;
  }
}

TEST(BatchDecode, MissingEntriesNamesTheKey) {
  TradeStore s;
  // The key is matched case-sensitively, and an empty argument text reports the same missing key.
  for (const char* args : {"{}", R"({"Entries":[]})", ""}) {
    auto r = s.call("qiron_db_set_batch", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_EQ(r.payload, kFrame + "command qiron_db_set_batch missing required key entries") << args;
  }
}

TEST(BatchWrite, BothFormsAreStoredAndExtraMembersIgnored) {
  struct Case {
    const char* entries;
    const char* answer;
    std::vector<std::pair<std::string, std::string>> stored;
  };
  // Duplicate keys keep the last value, whether they appear in separate entries or as repeated
  // members of one object. The answer counts entries, not distinct rows, so the two writes to "a"
  // still answer 2. Keys are compared exactly, including letter case and trailing spaces.
  const Case cases[] = {
      {R"([["a","1"]])", "1", {{"a", "1"}}},
      {R"([{"value":"2","key":"b","note":[1,2]}])", "1", {{"b", "2"}}},
      {R"([["a","x"],{"key":"b","value":""}])", "2", {{"a", "x"}, {"b", ""}}},
      {R"([["a","first"],["a","second"]])", "2", {{"a", "second"}}},
      {R"([])", "0", {}},
      {R"([{"key":"k","value":"old","value":"new"}])", "1", {{"k", "new"}}},
      {R"([["Trades","x"],["trades ","y"]])", "2", {{"Trades", "x"}, {"trades ", "y"}}},
  };
  for (const auto& c : cases) {
    TradeStore s;
    auto r = s.call("qiron_db_set_batch", std::string("{\"entries\":") + c.entries + "}");
    ASSERT_TRUE(r.ok) << c.entries << ": " << r.payload;
    EXPECT_EQ(r.payload, c.answer) << c.entries;
    // Sorted by key, so the rows line up with `stored`.
    auto rows = s.query("SELECT key, value FROM kv ORDER BY key");
    ASSERT_EQ(rows.size(), c.stored.size()) << c.entries;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(*rows[i][0], c.stored[i].first) << c.entries;
      EXPECT_EQ(*rows[i][1], c.stored[i].second) << c.entries;
    }
  }
}

TEST(BatchWrite, FiveHundredEntriesPassAndFiveHundredOneAreRefused) {
  TradeStore s;
  auto ok = s.call("qiron_db_set_batch", "{\"entries\":" + entries_of(500) + "}");
  ASSERT_TRUE(ok.ok) << ok.payload;
  EXPECT_EQ(ok.payload, "500");
  EXPECT_EQ(kv_rows(s), 500u);
  // One shared write time for the whole call.
  EXPECT_EQ(s.query("SELECT DISTINCT updated_at FROM kv").size(), 1u);

  // Different keys, so any row slipping through would raise the count above 500.
  auto refused = s.call("qiron_db_set_batch", "{\"entries\":" + entries_of(501, "other") + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "too many batch entries");
  EXPECT_EQ(kv_rows(s), 500u);
}

TEST(BatchWrite, ABadEntryRollsBackTheWholeCall) {
  // 33,554,433 is one byte over the 33,554,432 (2^25) that is still accepted.
  const std::string big(33'554'433, 'x');
  const std::string exact(33'554'432, 'x');
  const std::string key257(257, 'k');
  struct Case {
    // Three good entries come before the bad one, so a rollback has real writes to undo.
    std::string fourth;  // the fourth of five entries
    std::string error;
  };
  const Case cases[] = {
      {R"(["trades","[]"])", "use qiron_trades_replace_all for trades"},
      {R"(["","v"])", "invalid key in batch"},
      {"[\"" + key257 + "\",\"v\"]", "invalid key in batch"},
      {"[\"big\",\"" + big + "\"]", "value too large in batch"},
  };
  for (const auto& c : cases) {
    TradeStore s;
    // Row a0 exists with time 1. The batch's first entry would overwrite it, so finding 'before'
    // and 1 afterwards proves that the overwrite was undone too.
    s.exec("INSERT INTO kv VALUES('a0', 'before', 1)");
    // The last entry is valid, so the failure comes from the fourth entry, not from the end of the
    // list.
    std::string entries = R"([["a0","new"],["a1","v"],["a2","v"],)" + c.fourth + R"(,["a4","v"]])";
    auto r = s.call("qiron_db_set_batch", "{\"entries\":" + entries + "}");
    EXPECT_FALSE(r.ok) << c.error;
    EXPECT_EQ(r.payload, c.error);
    auto rows = s.query("SELECT key, value, updated_at FROM kv");
    ASSERT_EQ(rows.size(), 1u) << c.error;
    EXPECT_EQ(*rows[0][1], "before") << c.error;
    EXPECT_EQ(*rows[0][2], "1") << c.error;
  }
  // The boundaries themselves are accepted.
  TradeStore s;
  // 256 bytes is the longest accepted key. It is paired with the largest accepted value.
  std::string key256(256, 'k');
  auto r = s.call("qiron_db_set_batch",
                  "{\"entries\":[[\"" + key256 + "\",\"" + exact + "\"]]}");
  ASSERT_TRUE(r.ok) << r.payload.substr(0, 200);
  EXPECT_EQ(s.query("SELECT length(value) FROM kv")[0][0], std::to_string(exact.size()));
}

TEST(BatchWrite, FailsCleanlyWhenTheEngineRefusesTheUpsert) {
  TradeStore s;
  s.exec("INSERT INTO kv VALUES('keep', 'v', 1)");
  // A trigger stands in for an engine failure in the middle of the batch.
  s.exec("CREATE TRIGGER no_c BEFORE INSERT ON kv WHEN NEW.key = 'c' "
         "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto r = s.call("qiron_db_set_batch", R"({"entries":[["a","1"],["b","2"],["c","3"]]})");
  EXPECT_FALSE(r.ok);
  // The engine's message gets the fixed "sqlite batch set: " prefix.
  EXPECT_EQ(r.payload, "sqlite batch set: refused by test");
  // Only the row written before the call remains; a and b were rolled back with the failed c.
  EXPECT_EQ(kv_rows(s), 1u);
}

}  // namespace
