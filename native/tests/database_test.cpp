// The database file: where the data folder is, the start-up preparation with
// its in-memory fallback, and the two schema scripts, on real files in
// temporary folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/store/database.h"
#include "lib/store/sqlite.h"
#include "support/temp_env.h"

namespace qiron_test {
namespace {

namespace fs = std::filesystem;
using namespace qiron_lib::store;

// Runs the process in another working folder for the test's duration.
class ScopedChdir {
 public:
  // The initializer saves the old working folder before the body changes it, and the destructor
  // switches back to it, so later tests run in the original folder even if an assertion returns
  // early.
  explicit ScopedChdir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedChdir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Every variable that decides the data folder, set or unset for one test.
struct FolderEnv {
  FolderEnv(std::optional<std::string> appdata, std::optional<std::string> home,
            std::optional<std::string> tmpdir)
      : appdata_("APPDATA", std::move(appdata)), home_("HOME", std::move(home)), tmpdir_("TMPDIR", std::move(tmpdir)) {}
  ScopedEnv appdata_, home_, tmpdir_;
};

// Reads in binary mode through a stream-buffer iterator, which skips no whitespace, so the result
// holds every byte of the file for an exact comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows of a query, each row's columns joined with '|'.
std::vector<std::string> rows(sqlite3* db, const std::string& sql) {
  // If the statement fails to prepare, the failure is recorded and an empty list comes back, so
  // callers compare against empty rather than crash.
  std::vector<std::string> out;
  auto stmt = Statement::prepare(db, sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt ? "" : stmt.error());
  if (!stmt) return out;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok()) << sql;
    // A failed step stops the loop after recording the failure; a successful step with no row
    // means the query is finished.
    if (!row || !*row) break;
    std::string line;
    // The column count comes from the raw statement handle on each row, so queries of any width
    // work without the caller naming them.
    for (int i = 0; i < sqlite3_column_count(stmt->raw()); ++i) {
      if (i) line += '|';
      line += std::string(stmt->column_text(i));
    }
    out.push_back(line);
  }
  return out;
}

// Gives the first row, or "<no row>" when there is none, so an empty result fails a comparison
// with readable text instead of matching an empty string.
std::string one(sqlite3* db, const std::string& sql) {
  auto r = rows(db, sql);
  return r.empty() ? "<no row>" : r.front();
}

// Ordering by rowid lists objects in the order they were created, so the tests also check the
// order in which the schema script creates them.
const char* kObjects = "SELECT type, name FROM sqlite_master ORDER BY rowid";

// APPDATA is used first and its missing parents are created; an unset APPDATA, or one that is not
// UTF-8, falls through to HOME/.local/share; when HOME is also unset or not UTF-8, TMPDIR is used.
TEST(DataFolder, ResolutionOrder) {
  TempDir tmp;
  const fs::path t = tmp.path();
  struct Case {
    std::string what;
    std::optional<std::string> appdata, home;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"APPDATA with missing parents", (t / "app" / "deep").string(), (t / "home").string(),
       t / "app" / "deep" / "QIRON"},
      {"APPDATA unset, HOME set", std::nullopt, (t / "home").string(),
       t / "home" / ".local" / "share" / "QIRON"},
      {"APPDATA not UTF-8 does not apply", std::string("\xff\xfe"), (t / "home2").string(),
       t / "home2" / ".local" / "share" / "QIRON"},
      {"neither set: the temporary folder", std::nullopt, std::nullopt, t / "tmp" / "QIRON"},
      {"HOME not UTF-8 does not apply", std::nullopt, std::string("\xc3("), t / "tmp" / "QIRON"},
  };
  // The temporary folder exists before the loop starts, as a real TMPDIR would.
  fs::create_directories(t / "tmp");
  for (const auto& c : cases) {
    // The environment is built inside the loop, so each case's variables are restored before the
    // next case sets its own.
    FolderEnv env(c.appdata, c.home, (t / "tmp").string());
    auto dir = app_data_dir();
    ASSERT_TRUE(dir.ok()) << c.what << ": " << dir.error();
    EXPECT_EQ(*dir, c.expected) << c.what;
    // The folder must exist after the call, so resolving the path also creates it.
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.what;
    auto path = db_path();
    ASSERT_TRUE(path.ok()) << c.what;
    EXPECT_EQ(*path, c.expected / "qiron-data.sqlite3") << c.what;
    // An existing folder is fine the second time.
    EXPECT_TRUE(app_data_dir().ok()) << c.what;
  }
}

// An empty APPDATA still counts as set: it gives the relative path "QIRON", created under the
// working folder, and HOME is never consulted.
TEST(DataFolder, EmptyAppdataIsSetAndRelativeToTheWorkingFolder) {
  TempDir tmp;
  ScopedChdir cd(tmp.path());
  FolderEnv env(std::string(), (tmp.path() / "home").string(), std::nullopt);
  auto dir = app_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, fs::path("QIRON"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "QIRON"));
  // The HOME folder was never created, which shows that no fallback to HOME ran.
  EXPECT_FALSE(fs::exists(tmp.path() / "home"));
  auto path = db_path();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, fs::path("QIRON") / "qiron-data.sqlite3");
}

// A regular file sitting where a parent folder should be makes folder creation fail; the error
// text is the system message with its error number.
TEST(DataFolder, AFolderThatCannotBeCreatedGivesTheOsText) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  FolderEnv env((tmp.path() / "file" / "below").string(), std::nullopt, std::nullopt);
  auto dir = app_data_dir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "Not a directory (os error 20)");
  auto path = db_path();
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "Not a directory (os error 20)");  // passed on unchanged
}

TEST(Prepare, FreshFileGetsSchemaPragmasAndEngineMarker) {
  TempDir tmp;
  FolderEnv env(tmp.path().string(), std::nullopt, std::nullopt);
  PreparedDb db = prepare_database();
  ASSERT_NE(db.conn, nullptr);
  EXPECT_TRUE(db.file_backed);
  EXPECT_EQ(db.warning, "");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "QIRON" / "qiron-data.sqlite3"));
  sqlite3* c = db.conn.get();
  // Each table is followed by the automatic index SQLite creates for its key constraint, then come
  // the four named trade indexes.
  EXPECT_EQ(rows(c, kObjects),
            (std::vector<std::string>{"table|kv", "index|sqlite_autoindex_kv_1", "table|meta",
                                      "index|sqlite_autoindex_meta_1", "table|trades",
                                      "index|sqlite_autoindex_trades_1", "index|idx_trades_account",
                                      "index|idx_trades_entry", "index|idx_trades_account_entry",
                                      "index|idx_trades_symbol"}));
  // The composite index puts account_id first and entry_time second.
  EXPECT_EQ(rows(c, "SELECT name FROM pragma_index_info('idx_trades_account_entry')"),
            (std::vector<std::string>{"account_id", "entry_time"}));
  EXPECT_EQ(rows(c, "SELECT key, value FROM meta"), std::vector<std::string>{"engine|sqlite-trades-v2"});
  EXPECT_EQ(one(c, "PRAGMA journal_mode"), "wal");
  // SQLite reports synchronous 1 as NORMAL, and temp_store 2 as MEMORY; busy_timeout is in
  // milliseconds.
  EXPECT_EQ(one(c, "PRAGMA synchronous"), "1");
  EXPECT_EQ(one(c, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(one(c, "PRAGMA temp_store"), "2");
  EXPECT_EQ(one(c, "PRAGMA busy_timeout"), "5000");
  // The trade defaults.
  ASSERT_TRUE(exec(c, "INSERT INTO trades(id, payload, updated_at) VALUES('t', '{}', 1)").ok());
  EXPECT_EQ(one(c, "SELECT account_id, model_version FROM trades"), "acc-default|3");
}

TEST(Prepare, ExistingDatabaseKeepsItsLayoutAndDataAndGetsTheEngineRowRewritten) {
  TempDir tmp;
  FolderEnv env(tmp.path().string(), std::nullopt, std::nullopt);
  std::vector<std::string> layout;
  {
    PreparedDb first = prepare_database();
    ASSERT_TRUE(first.file_backed);
    sqlite3* c = first.conn.get();
    ASSERT_TRUE(exec(c, "INSERT INTO kv VALUES('a', 'x', 7); INSERT INTO trades(id, payload, updated_at) "
                        "VALUES('t1', '{}', 8); UPDATE meta SET value = 'older' WHERE key = 'engine';"
                        "INSERT INTO meta VALUES('trades_migrated_from_kv', '1');")
                    .ok());
    // The layout includes each object's SQL text, so re-running the schema must leave every
    // definition exactly as it was.
    layout = rows(c, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  }
  PreparedDb second = prepare_database();
  ASSERT_TRUE(second.file_backed) << second.warning;
  sqlite3* c = second.conn.get();
  EXPECT_EQ(rows(c, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"), layout);
  EXPECT_EQ(rows(c, "SELECT * FROM kv"), std::vector<std::string>{"a|x|7"});
  EXPECT_EQ(one(c, "SELECT id || '|' || payload FROM trades"), "t1|{}");
  // The engine row is put back to its current value, while other meta rows survive.
  EXPECT_EQ(rows(c, "SELECT key, value FROM meta ORDER BY key"),
            (std::vector<std::string>{"engine|sqlite-trades-v2", "trades_migrated_from_kv|1"}));
}

TEST(Prepare, AFailingEngineMarkerWriteDoesNotStopStartUp) {
  TempDir tmp;
  FolderEnv env(tmp.path().string(), std::nullopt, std::nullopt);
  {
    // A layout where meta cannot take the row: the schema script leaves an
    // existing object of that name alone.
    fs::create_directories(tmp.path() / "QIRON");
    // The handle owns the raw connection and closes it at the end of the scope, before
    // prepare_database opens the same file.
    ConnectionHandle raw;
    sqlite3* r = nullptr;
    ASSERT_EQ(sqlite3_open((tmp.path() / "QIRON" / "qiron-data.sqlite3").c_str(), &r), SQLITE_OK);
    raw.reset(r);
    // A view named meta cannot take an inserted row, so writing the marker fails, yet start-up
    // stays file-backed with no warning and the view is kept.
    ASSERT_TRUE(exec(r, "CREATE VIEW meta AS SELECT 'engine' AS key, 'view' AS value").ok());
  }
  PreparedDb db = prepare_database();
  ASSERT_NE(db.conn, nullptr);
  EXPECT_TRUE(db.file_backed) << db.warning;
  EXPECT_EQ(db.warning, "");
  EXPECT_EQ(rows(db.conn.get(), "SELECT key, value FROM meta"), std::vector<std::string>{"engine|view"});
  // The other tables are still created beside the foreign meta object.
  EXPECT_EQ(one(db.conn.get(), "SELECT count(*) FROM kv"), "0");
}

TEST(Prepare, AFolderThatCannotBeCreatedFallsBackToMemory) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  FolderEnv env((tmp.path() / "file" / "below").string(), std::nullopt, std::nullopt);
  PreparedDb db = prepare_database();
  ASSERT_NE(db.conn, nullptr);
  EXPECT_FALSE(db.file_backed);
  EXPECT_EQ(db.warning,
            "[QIRON] SQLite open failed (Not a directory (os error 20)); using in-memory fallback");
  // The stand-in has the three tables, no indexes and no engine marker.
  EXPECT_EQ(rows(db.conn.get(), kObjects),
            (std::vector<std::string>{"table|kv", "index|sqlite_autoindex_kv_1", "table|meta",
                                      "index|sqlite_autoindex_meta_1", "table|trades",
                                      "index|sqlite_autoindex_trades_1"}));
  // The fallback connection writes no engine row but still gets the busy timeout.
  EXPECT_EQ(one(db.conn.get(), "SELECT count(*) FROM meta"), "0");
  EXPECT_EQ(one(db.conn.get(), "PRAGMA busy_timeout"), "5000");
}

TEST(Prepare, AFileThatIsNotADatabaseIsLeftUntouched) {
  TempDir tmp;
  FolderEnv env(tmp.path().string(), std::nullopt, std::nullopt);
  const fs::path dir = tmp.path() / "QIRON";
  fs::create_directories(dir);
  const fs::path file = dir / "qiron-data.sqlite3";
  std::string garbage = "this is not a database, but a text the user keeps\n";
  // Filler makes the file well larger than a SQLite header, so the open sees a full header that is
  // not a database.
  garbage.append(4096, '\x5a');
  { std::ofstream(file, std::ios::binary) << garbage; }
  const auto mtime = fs::last_write_time(file);

  PreparedDb db = prepare_database();
  ASSERT_NE(db.conn, nullptr);
  EXPECT_FALSE(db.file_backed);
  EXPECT_EQ(db.warning,
            "[QIRON] SQLite open failed (sqlite schema: file is not a database); using in-memory fallback");
  EXPECT_TRUE(read_file(file) == garbage);
  // An unchanged write time shows the file was not even rewritten with the same bytes.
  EXPECT_EQ(fs::last_write_time(file), mtime);
  std::vector<std::string> names;
  // Listing the folder shows no journal or WAL side files were left beside the original.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"qiron-data.sqlite3"});
}

TEST(Prepare, AFileThatCannotBeOpenedNamesItsPath) {
  TempDir tmp;
  FolderEnv env(tmp.path().string(), std::nullopt, std::nullopt);
  const fs::path file = tmp.path() / "QIRON" / "qiron-data.sqlite3";
  // A folder at the file's path makes the open itself fail, and that warning includes the full
  // path.
  fs::create_directories(file);  // a folder where the file should be
  PreparedDb db = prepare_database();
  ASSERT_NE(db.conn, nullptr);
  EXPECT_FALSE(db.file_backed);
  EXPECT_EQ(db.warning, "[QIRON] SQLite open failed (sqlite open " + file.string() +
                            ": unable to open database file); using in-memory fallback");
}

TEST(Schema, InMemoryTablesMatchTheFileTables) {
  TempDir tmp;
  auto file = open_file_db(tmp.path() / "x.sqlite3");
  ASSERT_TRUE(file.ok()) << file.error();
  ConnectionHandle mem = open_memory_db();
  ASSERT_NE(mem, nullptr);
  for (const std::string table : {"kv", "meta", "trades"}) {
    // notnull is quoted because it is an SQL keyword; coalesce turns NULL defaults into '' so the
    // two sides compare as text.
    const std::string q = "SELECT cid, name, type, \"notnull\", coalesce(dflt_value, ''), pk FROM pragma_table_info('" +
                          table + "')";
    EXPECT_EQ(rows(mem.get(), q), rows(file->get(), q)) << table;
    EXPECT_FALSE(rows(mem.get(), q).empty()) << table;
  }
  // The in-memory schema creates the tables only, with none of the named indexes.
  EXPECT_EQ(one(mem.get(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'idx_%'"), "0");
}

TEST(Schema, WriteEngineMarkerIgnoresFailures) {
  ConnectionHandle mem = open_memory_db();
  ASSERT_TRUE(exec(mem.get(), "DROP TABLE meta").ok());
  // The marker write swallows its errors, so a missing table neither throws nor aborts.
  write_engine_marker(mem.get());  // no table: dropped silently
  ASSERT_TRUE(exec(mem.get(), "CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)").ok());
  write_engine_marker(mem.get());
  // Writing the marker twice still leaves one row, so the write replaces an existing engine row
  // rather than adding a second one.
  write_engine_marker(mem.get());
  EXPECT_EQ(rows(mem.get(), "SELECT key, value FROM meta"), std::vector<std::string>{"engine|sqlite-trades-v2"});
}

TEST(Clock, NowIsMillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  const int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The value must fall between two system-clock readings in milliseconds taken around the call.
  const int64_t now = now_millis();
  const int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace qiron_test
