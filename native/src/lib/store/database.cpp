// Opening the database file and its schema; see database.h.
#include "database.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "../env.h"
#include "../text/utf8.h"
#include "migration.h"
#include "write_access.h"

namespace qiron_lib::store {
namespace {

// The kv and meta tables, the same in the file and the in-memory schema.
#define QIRON_KV_META_TABLES                \
  "CREATE TABLE IF NOT EXISTS kv (\n"       \
  "  key TEXT PRIMARY KEY NOT NULL,\n"      \
  "  value TEXT NOT NULL,\n"                \
  "  updated_at INTEGER NOT NULL\n"         \
  ");\n"                                    \
  "CREATE TABLE IF NOT EXISTS meta (\n"     \
  "  key TEXT PRIMARY KEY NOT NULL,\n"      \
  "  value TEXT NOT NULL\n"                 \
  ");\n"

// The trade table keys on the pair (account, id): the page tells trades
// apart by both, and two accounts may hold the same id (imported trades take
// theirs from terminal tickets).
#define QIRON_TRADES_COLUMNS \
  "(\n"                                                  \
  "  id TEXT NOT NULL,\n"                                \
  "  account_id TEXT NOT NULL DEFAULT 'acc-default',\n"  \
  "  entry_time TEXT,\n"                                 \
  "  exit_time TEXT,\n"                                  \
  "  symbol TEXT,\n"                                     \
  "  side TEXT,\n"                                       \
  "  net_pnl REAL,\n"                                    \
  "  model_version INTEGER DEFAULT 3,\n"                 \
  "  payload TEXT NOT NULL,\n"                           \
  "  updated_at INTEGER NOT NULL,\n"                     \
  "  PRIMARY KEY (account_id, id)\n"                     \
  ")"
#define QIRON_TRADES_INDEXES                                                          \
  "CREATE INDEX IF NOT EXISTS idx_trades_account ON trades(account_id);\n"            \
  "CREATE INDEX IF NOT EXISTS idx_trades_entry ON trades(entry_time);\n"              \
  "CREATE INDEX IF NOT EXISTS idx_trades_account_entry ON trades(account_id, entry_time);\n" \
  "CREATE INDEX IF NOT EXISTS idx_trades_symbol ON trades(symbol);\n"

constexpr const char* kFileSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys=ON;
PRAGMA temp_store=MEMORY;
)sql" QIRON_KV_META_TABLES "CREATE TABLE IF NOT EXISTS trades " QIRON_TRADES_COLUMNS ";\n" QIRON_TRADES_INDEXES;

constexpr const char* kMemorySchema = QIRON_KV_META_TABLES "CREATE TABLE IF NOT EXISTS trades " QIRON_TRADES_COLUMNS ";\n";

// An earlier build keyed trades on id alone. Its rows move into the new
// layout in one transaction; ids were unique there, so every row fits.
constexpr const char* kRekeyTrades =
    "BEGIN IMMEDIATE;\n"
    "CREATE TABLE trades_rekeyed " QIRON_TRADES_COLUMNS ";\n"
    "INSERT INTO trades_rekeyed(id, account_id, entry_time, exit_time, symbol, side, net_pnl,"
    " model_version, payload, updated_at)"
    " SELECT id, account_id, entry_time, exit_time, symbol, side, net_pnl, model_version, payload,"
    " updated_at FROM trades;\n"
    "DROP TABLE trades;\n"
    "ALTER TABLE trades_rekeyed RENAME TO trades;\n" QIRON_TRADES_INDEXES "COMMIT;\n";

constexpr int kBusyTimeoutMs = 5000;
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Reads every table the store needs, so a file that opens but is not our
// journal (or cannot be read after all) is found here, not by the page.
constexpr const char* kReadCheck =
    "SELECT (SELECT count(*) FROM kv) + (SELECT count(*) FROM meta) + (SELECT count(*) FROM trades)";

// A variable that is unset or not valid UTF-8 does not apply.
std::filesystem::path base_dir() {
  if (auto v = env_text("APPDATA")) return std::filesystem::path(*v);
  if (auto v = env_text("HOME")) return std::filesystem::path(*v) / ".local" / "share";
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

// The columns of the trades table's primary key, in key order.
Result<std::vector<std::string>> trades_key_columns(sqlite3* db) {
  auto stmt = Statement::prepare(db, "SELECT name, pk FROM pragma_table_info('trades') WHERE pk > 0 ORDER BY pk");
  if (!stmt) return std::move(stmt).take_error();
  std::vector<std::string> cols;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return cols;
    cols.emplace_back(stmt->column_text(0));
  }
}

Status upgrade_trades_key(sqlite3* db) {
  auto cols = trades_key_columns(db);
  if (!cols) return std::move(cols).take_error();
  if (*cols != std::vector<std::string>{"id"}) return {};
  if (auto st = exec(db, kRekeyTrades); !st) {
    if (sqlite3_get_autocommit(db) == 0) (void)exec(db, "ROLLBACK");
    return st;
  }
  return {};
}

// A file: URI for `path`. Everything but unreserved characters and '/' is
// escaped, so '?', '#' and '%' in a folder name stay part of the path.
std::string file_uri(const std::filesystem::path& path, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : path.u8string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out + "?" + query;
}

Result<ConnectionHandle> open_checked_reader(const std::string& uri) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, kReadOnlyFlags, nullptr);
  ConnectionHandle db(raw);
  if (rc != SQLITE_OK) return err(raw ? last_error(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  auto stmt = Statement::prepare(db.get(), kReadCheck);
  if (!stmt) return std::move(stmt).take_error();
  if (auto row = stmt->step(); !row) return std::move(row).take_error();
  return db;
}

// The engine marker's write: SQLITE_OK, or the extended result code of its
// failure (the engine's message is then the connection's last error).
int put_engine_marker(sqlite3* db) {
  auto stmt = Statement::prepare(
      db, "INSERT INTO meta(key, value) VALUES('engine', ?1) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt) return sqlite3_extended_errcode(db);
  if (!stmt->bind_text(1, kEngineMarker)) return sqlite3_extended_errcode(db);
  if (!stmt->run()) return sqlite3_extended_errcode(db);
  return SQLITE_OK;
}

// Failures of opening that say the file or its folder takes no writes (a
// full disk among them: the log's index cannot be made), as opposed to a
// file that is damaged (a short read is a truncated file) or not a
// database.
bool takes_no_writes(int code) {
  switch (code) {
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
      return true;
    default:
      break;
  }
  switch (code & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_FULL:
      return true;
    default:
      return false;
  }
}

// Failures of a write on a file that opened and read well: the same, and
// an I/O error of the write itself. Another process's lock (busy) is none:
// the file takes writes once that process lets go.
bool write_refused(int code) { return takes_no_writes(code) || (code & 0xFF) == SQLITE_IOERR; }

// Less room than the log's index takes: the journal can take no write.
constexpr std::uintmax_t kFullDiskBytes = 65'536;

// Why the journal takes no writes, in the system's words where it has
// them: the file's refusal, else its folder's, else a full disk, else
// `otherwise`.
std::string unwritable_reason(const std::filesystem::path& path, const std::string& otherwise) {
  if (auto why = write_refusal(path)) return "the journal file cannot be written: " + *why;
  if (auto why = write_refusal(path.parent_path())) return "the journal's folder cannot be written: " + *why;
  std::error_code ec;
  const auto room = std::filesystem::space(path.parent_path(), ec);
  if (!ec && room.available < kFullDiskBytes) {
    return "the disk holding the journal is full (" + std::to_string(room.available) + " bytes free): " + otherwise;
  }
  return otherwise;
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

Result<ConnectionHandle> open_file_db(const std::filesystem::path& path, int* failure_code) {
  int unused = SQLITE_OK;
  int& code = failure_code ? *failure_code : unused;
  sqlite3* raw = nullptr;
  // SQLite takes file names as UTF-8 on every platform.
  const std::u8string name = path.u8string();
  int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw, kOpenFlags, nullptr);
  ConnectionHandle db(raw);
  if (rc != SQLITE_OK) {
    code = raw ? sqlite3_extended_errcode(raw) : rc;
    std::string msg = raw ? last_error(raw) : sqlite3_errstr(rc);
    return err("sqlite open " + text::path_text(path) + ": " + msg);
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (auto st = exec(db.get(), kFileSchema); !st) {
    code = sqlite3_extended_errcode(db.get());
    return err("sqlite schema: " + st.error());  // db closes here
  }
  // A file whose table cannot be brought to the current key is left as it
  // is, untouched, and the store runs in memory instead.
  if (auto st = upgrade_trades_key(db.get()); !st) {
    code = sqlite3_extended_errcode(db.get());
    return err("sqlite schema: " + st.error());
  }
  return db;
}

Result<ConnectionHandle> open_file_db_read_only(const std::filesystem::path& path, bool* log_unseen) {
  if (log_unseen) *log_unseen = false;
  // A normal reader sees the latest commits, the write-ahead log included;
  // it needs the log's companion files, which a folder that takes no writes
  // may not have. Read as unchanging, the file is read as it stands, and
  // what its log still holds (after a run that did not end cleanly) is not.
  auto db = open_checked_reader(file_uri(path, "mode=ro"));
  if (db) return db;
  db = open_checked_reader(file_uri(path, "mode=ro&immutable=1"));
  if (!db) return err("sqlite open read-only " + text::path_text(path) + ": " + db.error());
  std::error_code ec;
  auto log = path;
  log += "-wal";
  const auto log_size = std::filesystem::file_size(log, ec);
  if (log_unseen) *log_unseen = !ec && log_size > 0;
  return db;
}

void write_engine_marker(sqlite3* db) { (void)put_engine_marker(db); }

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

}  // namespace qiron_lib::store

namespace qiron_lib::store {

namespace {

// The file stays open, but for reading only: query_only makes every write
// fail at once with the engine's read-only error, so nothing can look
// saved, even where a later write would have found room again.
PreparedDb read_only(PreparedDb out, ConnectionHandle conn, std::string reason) {
  (void)exec(conn.get(), "PRAGMA query_only=ON;");
  out.conn = std::move(conn);
  out.file_backed = true;
  out.outcome.mode = StoreMode::kReadOnly;
  out.warning = "[QIRON] SQLite file is read-only (" + reason + "); nothing can be saved";
  out.outcome.reason = std::move(reason);
  return out;
}

}  // namespace

PreparedDb prepare_database() {
  PreparedDb out;
  std::string failure;
  if (auto path = db_path(); !path) {
    failure = path.error();
  } else {
    out.outcome.path = text::path_text(*path);
    int code = SQLITE_OK;
    auto db = open_file_db(*path, &code);
    if (db) {
      ConnectionHandle conn = std::move(db).value();
      if (int rc = put_engine_marker(conn.get()); write_refused(rc)) {
        std::string why = unwritable_reason(*path, "the journal file cannot be written: " + last_error(conn.get()));
        return read_only(std::move(out), std::move(conn), std::move(why));
      }
      out.conn = std::move(conn);
      out.file_backed = true;
      migrate_trades_from_kv(out.conn.get());
      return out;
    }
    failure = db.error();
    std::error_code ec;
    if (takes_no_writes(code) && std::filesystem::is_regular_file(*path, ec)) {
      bool log_unseen = false;
      if (auto reader = open_file_db_read_only(*path, &log_unseen)) {
        std::string why = unwritable_reason(*path, failure);
        if (log_unseen) why += "; the latest changes, still in the journal's log, cannot be shown";
        return read_only(std::move(out), std::move(reader).value(), std::move(why));
      }
    }
  }
  out.outcome.mode = StoreMode::kMemory;
  out.outcome.reason = failure;
  out.warning = "[QIRON] SQLite open failed (" + failure + "); using in-memory fallback";
  out.conn = open_memory_db();
  return out;
}

}  // namespace qiron_lib::store
