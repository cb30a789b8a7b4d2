// Opening the database file and its schema; see database.h.
#include "database.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "../text/utf8.h"

namespace qiron_lib::store {
namespace {

constexpr const char* kFileSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys=ON;
PRAGMA temp_store=MEMORY;
CREATE TABLE IF NOT EXISTS kv (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS trades (
  id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL DEFAULT 'acc-default',
  entry_time TEXT,
  exit_time TEXT,
  symbol TEXT,
  side TEXT,
  net_pnl REAL,
  model_version INTEGER DEFAULT 3,
  payload TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_trades_account ON trades(account_id);
CREATE INDEX IF NOT EXISTS idx_trades_entry ON trades(entry_time);
CREATE INDEX IF NOT EXISTS idx_trades_account_entry ON trades(account_id, entry_time);
CREATE INDEX IF NOT EXISTS idx_trades_symbol ON trades(symbol);
)sql";

constexpr const char* kMemorySchema = R"sql(
CREATE TABLE IF NOT EXISTS kv (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS trades (
  id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL DEFAULT 'acc-default',
  entry_time TEXT,
  exit_time TEXT,
  symbol TEXT,
  side TEXT,
  net_pnl REAL,
  model_version INTEGER DEFAULT 3,
  payload TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

constexpr int kBusyTimeoutMs = 5000;
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// A variable that is unset or not valid UTF-8 does not apply.
bool env_text(const char* name, std::string& out) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::is_valid_utf8(v)) return false;
  out = v;
  return true;
}

std::filesystem::path base_dir() {
  std::string v;
  if (env_text("APPDATA", v)) return std::filesystem::path(v);
  if (env_text("HOME", v)) return std::filesystem::path(v) / ".local" / "share";
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

Status create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err(os_error_text(ec.value()));
  return {};
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  auto dir = base_dir() / "QIRON";
  if (auto st = create_dirs(dir); !st) return std::move(st).take_error();
  return dir;
}

Result<std::filesystem::path> db_path() {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).take_error();
  if (auto st = create_dirs(*dir); !st) return err("create data dir: " + st.error());
  return *dir / kDbFileName;
}

Result<ConnectionHandle> open_file_db(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  ConnectionHandle db(raw);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? last_error(raw) : sqlite3_errstr(rc);
    return err("sqlite open " + path_display(path) + ": " + msg);
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (auto st = exec(db.get(), kFileSchema); !st) {
    return err("sqlite schema: " + st.error());  // db closes here
  }
  return db;
}

void write_engine_marker(sqlite3* db) {
  auto stmt = Statement::prepare(
      db, "INSERT INTO meta(key, value) VALUES('engine', ?1) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt) return;
  if (!stmt->bind_text(1, kEngineMarker)) return;
  (void)stmt->run();
}

ConnectionHandle open_memory_db() {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw, kOpenFlags, nullptr);
  ConnectionHandle db(raw);
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  (void)exec(db.get(), kMemorySchema);
  return db;
}

int64_t now_millis() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

std::string path_display(const std::filesystem::path& path) {
  return text::decode_utf8_lossy(path.native());
}

}  // namespace qiron_lib::store

namespace qiron_lib::store {

PreparedDb prepare_database() {
  PreparedDb out;
  std::string failure;
  if (auto path = db_path(); !path) {
    failure = path.error();
  } else if (auto db = open_file_db(*path); !db) {
    failure = db.error();
  } else {
    out.conn = std::move(db).value();
    out.file_backed = true;
    write_engine_marker(out.conn.get());
    return out;
  }
  out.warning = "[QIRON] SQLite open failed (" + failure + "); using in-memory fallback";
  out.conn = open_memory_db();
  return out;
}

}  // namespace qiron_lib::store
