// The key-value commands; see kv.h. Argument rules run before the lock, so a
// refused call touches nothing.
#include "kv.h"

#include "../json/canonical.h"
#include "../text/utf8.h"
#include "database.h"

namespace qiron_lib::store {

// Only the byte length counts: 256 one-byte characters pass, while 129 two-byte characters (258
// bytes) are refused.
bool is_valid_key(std::string_view key) { return !key.empty() && key.size() <= kMaxKeyBytes; }

// A new key inserts a row, and an existing key keeps its row with value and updated_at replaced,
// so updated_at is the time of the last write; key and value rules are not checked here.
Status kv_upsert(sqlite3* db, std::string_view key, std::string_view value, int64_t now_ms) {
  auto stmt = Statement::prepare(
      db, "INSERT INTO kv(key, value, updated_at) VALUES(?1, ?2, ?3) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
  if (!stmt) return std::move(stmt).take_error();
  if (auto st = stmt->bind_text(1, key); !st) return st;
  if (auto st = stmt->bind_text(2, value); !st) return st;
  if (auto st = stmt->bind_int64(3, now_ms); !st) return st;
  return stmt->run();
}

// Runs "SELECT 1" under the connection lock and accepts only an integer 1, so a connection that
// answers with anything else counts as failed.
Result<std::string> db_ping(AppDb& db) {
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  int64_t one = 0;
  {
    auto stmt = Statement::prepare(guard->conn(), "SELECT 1");
    if (!stmt) return err("sqlite ping: " + stmt.error());
    auto row = stmt->step();
    if (!row) return err("sqlite ping: " + row.error());
    if (!*row) return err("sqlite ping: query returned no rows");
    if (stmt->column_type(0) != SQLITE_INTEGER) return err("sqlite ping: invalid column type");
    one = stmt->column_int64(0);
  }
  if (one != 1) return err("sqlite ping failed");
  // The in-memory stand-in names no file: the file it stands in for is not
  // where anything goes.
  if (db.outcome().mode == StoreMode::kMemory) return std::string("ok|:memory:");
  // The path is worked out afresh, re-creating the folder.
  auto path = db_path();
  // A path that cannot be worked out still answers "ok|", with nothing after the bar, rather than
  // an error.
  return std::string("ok|") + (path ? text::path_text(*path) : std::string());
}

// The JSON is built by hand with fixed member names; an in-memory store with no path and a reason
// gives {"mode":"memory","path":null,"reason":"..."}.
std::string db_status(const AppDb& db) {
  const StoreOutcome& o = db.outcome();
  const ViewRestarts view = db.view_restarts();
  // Members in ascending order; "lock" and "view" only when there is
  // something to tell.
  std::string out = "{";
  if (!o.lock_error.empty()) {
    out += "\"lock\":";
    json::append_string(out, o.lock_error);
    out += ",";
  }
  out += "\"mode\":";
  json::append_string(out, mode_name(o.mode));
  out += ",\"path\":";
  if (o.path.empty()) out += "null"; else json::append_string(out, o.path);
  out += ",\"reason\":";
  if (o.reason.empty()) out += "null"; else json::append_string(out, o.reason);
  // A count of 2 adds ,"view":{"cause":...,"restarts":2}; a count of 0 adds nothing.
  if (view.count > 0) {
    out += ",\"view\":{\"cause\":";
    json::append_string(out, view.cause);
    out += ",\"restarts\":" + std::to_string(view.count) + "}";
  }
  out += "}";
  return out;
}

// The key is checked before the lock is taken; a missing row is an empty optional, and a stored
// value that is not text is an error, not a conversion.
Result<std::optional<std::string>> db_get(AppDb& db, std::string_view key) {
  if (!is_valid_key(key)) return err("invalid key");
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  auto stmt = Statement::prepare(guard->conn(), "SELECT value FROM kv WHERE key = ?1");
  if (!stmt) return err("sqlite get: " + stmt.error());
  if (auto st = stmt->bind_text(1, key); !st) return err("sqlite get: " + st.error());
  auto row = stmt->step();
  if (!row) return err("sqlite get: " + row.error());
  if (!*row) return std::optional<std::string>();
  if (stmt->column_type(0) != SQLITE_TEXT) return err("sqlite get: stored value is not text");
  // The text is copied out because the column view dies with the statement at return.
  return std::optional<std::string>(std::string(stmt->column_text(0)));
}

// Checks run in this order before the lock: key shape, the reserved "trades" key, then size, where
// 33554432 bytes pass and one byte more is refused.
Status db_set(AppDb& db, std::string_view key, std::string_view value) {
  if (!is_valid_key(key)) return err("invalid key");
  if (key == kReservedTradesKey) return err("use qiron_trades_replace_all for trades");
  if (value.size() > kMaxValueBytes) return err("value too large");
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  // The timestamp is taken only once the lock is held, just before the write.
  if (auto st = kv_upsert(guard->conn(), key, value, now_millis()); !st) {
    return err("sqlite set: " + st.error());
  }
  return {};
}

Status db_remove(AppDb& db, std::string_view key) {
  // Only an empty key is refused here, not an over-long one or "trades", and deleting a key that
  // has no row succeeds.
  if (key.empty()) return err("invalid key");
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  auto stmt = Statement::prepare(guard->conn(), "DELETE FROM kv WHERE key = ?1");
  if (!stmt) return err("sqlite remove: " + stmt.error());
  if (auto st = stmt->bind_text(1, key); !st) return err("sqlite remove: " + st.error());
  if (auto st = stmt->run(); !st) return err("sqlite remove: " + st.error());
  return {};
}

Result<std::vector<std::string>> db_keys(AppDb& db) {
  auto guard = lock_db(db);
  if (!guard) return std::move(guard).take_error();
  auto stmt = Statement::prepare(guard->conn(), "SELECT key FROM kv ORDER BY key");
  if (!stmt) return err("sqlite keys: " + stmt.error());
  std::vector<std::string> keys;
  for (;;) {
    auto row = stmt->step();
    // The first step starts the query; a failure there is the query's.
    if (!row) return err((keys.empty() ? "sqlite keys map: " : "sqlite key row: ") + row.error());
    if (!*row) break;
    // A single key that is not text fails the whole call; no partial list is returned.
    if (stmt->column_type(0) != SQLITE_TEXT) return err("sqlite key row: key is not text");
    keys.emplace_back(stmt->column_text(0));
  }
  return keys;
}

}  // namespace qiron_lib::store
