// The start-up trade migration and the re-keying of an id-keyed trades
// table, on real database files: what moves, what stays, and that nothing
// is ever lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/store/database.h"
#include "lib/store/migration.h"
#include "lib/store/trades.h"
#include "support/temp_env.h"
#include "support/trade_store.h"

namespace {

using qiron_test::query_rows;
using qiron_test::Row;
using qiron_test::TempDir;

// Test fixture: a file-backed store in a fresh temporary directory, opened through open_file_db so
// the kv, meta and trades tables exist, with helpers that plant a kv "trades" value and read back
// what the migration left.
struct FileDb {
  TempDir dir;
  qiron_lib::store::ConnectionHandle conn;
  FileDb() {
    auto c = qiron_lib::store::open_file_db(dir.path() / "qiron-data.sqlite3");
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    conn = std::move(c).value();
  }
  // Runs one or more statements and reports the engine's message with the SQL on failure; the
  // message buffer is freed whether or not it was set.
  void exec(const std::string& sql) {
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(conn.get(), sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << sql << ": " << (msg ? msg : "");
    sqlite3_free(msg);
  }
  // INSERT OR REPLACE keeps at most one kv row under the key 'trades', and the third column is its
  // updated_at; SQLITE_TRANSIENT has SQLite copy the text, so the caller's string need not outlive
  // the call.
  void put_kv_trades(const std::string& value) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn.get(), "INSERT OR REPLACE INTO kv VALUES('trades', ?1, 1)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  // Each trade becomes "account/id", sorted by account then id in SQLite's byte order, so "X/b"
  // comes before "acc-default/a" because 'X' (0x58) sorts below 'a' (0x61).
  std::vector<std::string> trade_keys() {
    std::vector<std::string> out;
    for (auto& r : query_rows(conn.get(), "SELECT account_id || '/' || id FROM trades ORDER BY account_id, id")) out.push_back(*r[0]);
    return out;
  }
  // True while the kv row 'trades' still exists, that is, while the kv array has not been moved
  // out.
  bool kv_row() { return !query_rows(conn.get(), "SELECT 1 FROM kv WHERE key = 'trades'").empty(); }
  // True only when the marker row 'trades_migrated_from_kv' holds exactly '1'.
  bool meta_row() {
    return !query_rows(conn.get(), "SELECT 1 FROM meta WHERE key = 'trades_migrated_from_kv' AND value = '1'").empty();
  }
};

// One migration scenario: rows lists the expected trade_keys in their sorted order, kv_stays
// whether the kv row must survive, and meta whether the marker must be written.
struct Case {
  const char* name;
  const char* kv;  // value of the kv row "trades"
  std::vector<std::string> rows;
  bool kv_stays;
  bool meta;
};

TEST(TradeMigration, MovesTheKvArrayOnlyWhenEveryTradeWasWritten) {
  // An empty array moves nothing and keeps its row unmarked, while "[1,2]" drops the row and sets
  // the marker: non-object elements are skipped rather than counted as unwritten trades.
  const Case cases[] = {
      {"empty array", "[]", {}, true, false},
      {"objects and a number", R"([{"id":"a"},5,{"id":"b","accountId":"X"}])", {"X/b", "acc-default/a"}, false, true},
      {"white space around", "  \n[ {\"id\":\"a\"} ]\t", {"acc-default/a"}, false, true},
      {"not JSON", "not json", {}, true, false},
      {"not an array", R"({"id":"a"})", {}, true, false},
      {"same id twice in one account", R"([{"id":"a","v":1},{"id":"a","v":2}])", {"acc-default/a"}, false, true},
      {"same id in two accounts", R"([{"id":"a","accountId":"A"},{"id":"a","accountId":"B"}])", {"A/a", "B/a"}, false, true},
      // A trade that cannot be written keeps the kv row, the only copy of it.
      {"one trade without id", R"([{"id":"a"},{"x":1},{"id":"c"}])", {"acc-default/a", "acc-default/c"}, true, false},
      {"only non-objects", "[1,2]", {}, false, true},
  };
  // Every case starts from its own database file, so no rows or marker carry over between cases.
  for (const auto& c : cases) {
    FileDb db;
    db.put_kv_trades(c.kv);
    qiron_lib::store::migrate_trades_from_kv(db.conn.get());
    EXPECT_EQ(db.trade_keys(), c.rows) << c.name;
    EXPECT_EQ(db.kv_row(), c.kv_stays) << c.name;
    EXPECT_EQ(db.meta_row(), c.meta) << c.name;
    // All rows of one migration share one time stamp.
    EXPECT_LE(query_rows(db.conn.get(), "SELECT DISTINCT updated_at FROM trades").size(), 1u) << c.name;
    // A surviving kv row must hold the original text byte for byte, even when it was not JSON at
    // all.
    if (c.kv_stays) {
      auto kept = query_rows(db.conn.get(), "SELECT value FROM kv WHERE key = 'trades'");
      ASSERT_EQ(kept.size(), 1u) << c.name;
      EXPECT_EQ(*kept[0][0], c.kv) << c.name;
    }
  }
}

// Two elements with the same id in the default account end up as one row, and the stored payload
// is the second element's object.
TEST(TradeMigration, TheLaterOfTwoElementsWithOneKeyWins) {
  FileDb db;
  db.put_kv_trades(R"([{"id":"a","v":1},{"id":"a","v":2}])");
  qiron_lib::store::migrate_trades_from_kv(db.conn.get());
  auto rows = query_rows(db.conn.get(), "SELECT payload FROM trades");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0], R"({"id":"a","v":2})");
}

// A trades table that already has rows stops the migration completely: the new kv trade is not
// added, and neither the kv row nor the marker changes.
TEST(TradeMigration, LeavesAFilledTableAndItsKvRowAlone) {
  FileDb db;
  db.exec("INSERT INTO trades(id, account_id, payload, updated_at) VALUES('old', 'acc-default', '{\"id\":\"old\"}', 7)");
  db.put_kv_trades(R"([{"id":"new"}])");
  qiron_lib::store::migrate_trades_from_kv(db.conn.get());
  EXPECT_EQ(db.trade_keys(), std::vector<std::string>{"acc-default/old"});
  EXPECT_TRUE(db.kv_row());
  EXPECT_FALSE(db.meta_row());
}

// The trigger aborts only the insert of id 'bad'; "a" and "c" are still written, so one failed
// insert does not undo the others, but it does keep the kv row and leaves no marker.
TEST(TradeMigration, AnEngineFailureKeepsTheKvRow) {
  FileDb db;
  db.exec("CREATE TRIGGER no_bad BEFORE INSERT ON trades WHEN NEW.id = 'bad' "
          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  db.put_kv_trades(R"([{"id":"a"},{"id":"bad"},{"id":"c"}])");
  qiron_lib::store::migrate_trades_from_kv(db.conn.get());
  EXPECT_EQ(db.trade_keys(), (std::vector<std::string>{"acc-default/a", "acc-default/c"}));
  EXPECT_TRUE(db.kv_row());
  EXPECT_FALSE(db.meta_row());
}

TEST(TradeMigration, IsDecidedAfreshAtEveryStart) {
  TempDir home;
  qiron_test::ScopedEnv appdata("APPDATA", home.path().string());
  const auto file = home.path() / "QIRON" / "qiron-data.sqlite3";
  {
    auto prepared = qiron_lib::store::prepare_database();
    ASSERT_TRUE(prepared.file_backed) << prepared.warning;
    sqlite3* c = prepared.conn.get();
    // An empty array: nothing to do, the row stays, and the check repeats.
    ASSERT_EQ(sqlite3_exec(c, "INSERT INTO kv VALUES('trades', '[]', 1);"
                              "INSERT INTO meta VALUES('trades_migrated_from_kv', '1')",
                           nullptr, nullptr, nullptr), SQLITE_OK);
  }
  {
    // The second start finds both the '[]' row and an old marker and still leaves the row in
    // place.
    auto prepared = qiron_lib::store::prepare_database();
    EXPECT_EQ(query_rows(prepared.conn.get(), "SELECT value FROM kv WHERE key = 'trades'").size(), 1u);
    // The meta row from before does not stop a later migration.
    ASSERT_EQ(sqlite3_exec(prepared.conn.get(), "UPDATE kv SET value = '[{\"id\":\"t1\"},{\"id\":\"t2\"}]' WHERE key = 'trades'",
                           nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // The third start moves t1 and t2, deletes the kv row and leaves the engine marker at
  // sqlite-trades-v2.
  auto prepared = qiron_lib::store::prepare_database();
  ASSERT_TRUE(prepared.file_backed);
  EXPECT_EQ(query_rows(prepared.conn.get(), "SELECT id FROM trades ORDER BY id"),
            (std::vector<Row>{{"t1"}, {"t2"}}));
  EXPECT_TRUE(query_rows(prepared.conn.get(), "SELECT 1 FROM kv WHERE key = 'trades'").empty());
  EXPECT_EQ(query_rows(prepared.conn.get(), "SELECT value FROM meta WHERE key = 'engine'"),
            std::vector<Row>{{"sqlite-trades-v2"}});
}

// ---- an id-keyed table from an earlier build --------------------------------

constexpr const char* kOldLayout = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
CREATE TABLE trades (
  id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL DEFAULT 'acc-default',
  entry_time TEXT, exit_time TEXT, symbol TEXT, side TEXT, net_pnl REAL,
  model_version INTEGER DEFAULT 3,
  payload TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_trades_account ON trades(account_id);
CREATE INDEX idx_trades_entry ON trades(entry_time);
CREATE INDEX idx_trades_account_entry ON trades(account_id, entry_time);
CREATE INDEX idx_trades_symbol ON trades(symbol);
INSERT INTO meta VALUES('engine', 'sqlite-trades-v2');
INSERT INTO kv VALUES('accounts', '[{"id":"A"}]', 5);
INSERT INTO trades VALUES('t1', 'A', '2024-01-01', '2024-01-02', 'EURUSD', 'Buy', 12.5, 3, '{"accountId":"A","id":"t1"}', 11);
INSERT INTO trades VALUES('t2', 'B', NULL, '', '', 'Sell', NULL, 2, '{"accountId":"B","id":"t2"}', 12);
INSERT INTO trades VALUES('t3', 'acc-default', '', NULL, 'X', NULL, -1.25, NULL, 'not json', 13);
)sql";

// Builds a database file in a given layout with a plain SQLite connection, creating the parent
// directories first, so prepare_database later meets it as an existing file.
void make_old_file(const std::filesystem::path& file, const char* script) {
  std::filesystem::create_directories(file.parent_path());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, script, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(raw);
}

// Selects every column in id order, so a before/after comparison catches any changed value,
// including NULL turned into an empty string.
std::vector<Row> all_trade_rows(sqlite3* db) {
  return query_rows(db, "SELECT id, account_id, entry_time, exit_time, symbol, side, net_pnl, model_version,"
                        " payload, updated_at FROM trades ORDER BY id");
}

// Lists the primary-key columns in key order; {"account_id","id"} is a composite key, while {"id"}
// is the old layout.
std::vector<Row> key_columns(sqlite3* db) {
  return query_rows(db, "SELECT name FROM pragma_table_info('trades') WHERE pk > 0 ORDER BY pk");
}

TEST(TradesUpgrade, AnIdKeyedTableIsReKeyedWithNothingLost) {
  TempDir home;
  qiron_test::ScopedEnv appdata("APPDATA", home.path().string());
  const auto file = home.path() / "QIRON" / "qiron-data.sqlite3";
  make_old_file(file, kOldLayout);
  // The rows are read through a separate connection that is closed before prepare_database opens
  // the file.
  std::vector<Row> before;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    before = all_trade_rows(raw);
    sqlite3_close(raw);
  }
  ASSERT_EQ(before.size(), 3u);

  auto prepared = qiron_lib::store::prepare_database();
  ASSERT_TRUE(prepared.file_backed) << prepared.warning;
  sqlite3* c = prepared.conn.get();
  // After the upgrade the key is (account_id, id), and every row, with its NULLs, empty strings
  // and the non-JSON payload of t3, is unchanged.
  EXPECT_EQ(key_columns(c), (std::vector<Row>{{"account_id"}, {"id"}}));
  EXPECT_EQ(all_trade_rows(c), before);
  // The four idx_ indexes exist again under their old names on the rebuilt table.
  EXPECT_EQ(query_rows(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'trades'"
                          " AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<Row>{{"idx_trades_account"}, {"idx_trades_account_entry"}, {"idx_trades_entry"}, {"idx_trades_symbol"}}));
  EXPECT_EQ(query_rows(c, "SELECT value FROM meta WHERE key = 'engine'"), std::vector<Row>{{"sqlite-trades-v2"}});
  // The upgrade rewrites only the trades table: the kv 'accounts' row is still the only kv row,
  // with the same value.
  EXPECT_EQ(query_rows(c, "SELECT value FROM kv"), std::vector<Row>{{"[{\"id\":\"A\"}]"}});
  EXPECT_EQ(query_rows(c, "PRAGMA integrity_check"), std::vector<Row>{{"ok"}});
  // The work table trades_rekeyed must be gone once the upgrade is done.
  EXPECT_TRUE(query_rows(c, "SELECT name FROM sqlite_master WHERE name = 'trades_rekeyed'").empty());

  // The upgraded table holds one id in two accounts.
  auto db = std::make_shared<qiron_lib::AppDb>(std::move(prepared.conn));
  // Under the new key the same id in two accounts gives two rows, which the id-only key could not
  // hold.
  auto n = qiron_lib::store::trades_replace_all(*db, R"([{"id":"t1","accountId":"A"},{"id":"t1","accountId":"B"}])");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 2u);
  auto count = qiron_lib::store::trades_count(*db);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), 2u);

  // A second start finds the current layout and changes nothing.
  db.reset();
  auto again = qiron_lib::store::prepare_database();
  ASSERT_TRUE(again.file_backed);
  EXPECT_EQ(query_rows(again.conn.get(), "SELECT account_id, id FROM trades ORDER BY account_id"),
            (std::vector<Row>{{"A", "t1"}, {"B", "t1"}}));
}

// Row t1 has a NULL account, which the NOT NULL account_id of trades_rekeyed refuses; the upgrade
// then fails as a whole, the file keeps its id key and both rows, and the store runs from memory
// with the engine message in its warning.
TEST(TradesUpgrade, AFailedUpgradeLeavesTheFileAsItWasAndRunsInMemory) {
  TempDir home;
  qiron_test::ScopedEnv appdata("APPDATA", home.path().string());
  const auto file = home.path() / "QIRON" / "qiron-data.sqlite3";
  // An id-keyed table whose rows cannot all move: one has no account.
  make_old_file(file, R"sql(
CREATE TABLE trades (id TEXT PRIMARY KEY NOT NULL, account_id TEXT, entry_time TEXT, exit_time TEXT,
  symbol TEXT, side TEXT, net_pnl REAL, model_version INTEGER, payload TEXT NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO trades(id, account_id, payload, updated_at) VALUES('t0', 'A', '{"id":"t0"}', 1);
INSERT INTO trades(id, account_id, payload, updated_at) VALUES('t1', NULL, '{}', 1);
)sql");
  auto prepared = qiron_lib::store::prepare_database();
  EXPECT_FALSE(prepared.file_backed);
  EXPECT_EQ(prepared.warning, "[QIRON] SQLite open failed (sqlite schema: NOT NULL constraint failed: "
                              "trades_rekeyed.account_id); using in-memory fallback");
  ASSERT_TRUE(prepared.conn);
  // The in-memory connection is dropped before the file is reopened directly to inspect it.
  prepared.conn.reset();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(query_rows(raw, "SELECT id, account_id, payload FROM trades ORDER BY id"),
            (std::vector<Row>{{"t0", "A", "{\"id\":\"t0\"}"}, {"t1", std::nullopt, "{}"}}));
  EXPECT_TRUE(query_rows(raw, "SELECT name FROM sqlite_master WHERE name = 'trades_rekeyed'").empty());
  EXPECT_EQ(key_columns(raw), std::vector<Row>{{"id"}});
  sqlite3_close(raw);
}

// A store that runs only in memory uses the same (account_id, id) key as an upgraded file.
TEST(TradesUpgrade, TheInMemoryTableKeysOnAccountAndId) {
  auto conn = qiron_lib::store::open_memory_db();
  ASSERT_TRUE(conn);
  EXPECT_EQ(key_columns(conn.get()), (std::vector<Row>{{"account_id"}, {"id"}}));
}

}  // namespace
