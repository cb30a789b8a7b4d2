// SQLite RAII helpers; see sqlite.h.
#include "sqlite.h"

namespace qiron_lib::store {

std::string last_error(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  // A null connection or a null message both give the fixed text, so an error message is never
  // empty.
  return msg ? msg : "unknown database error";
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so the text need not end in a zero byte; only the first statement in it
  // is prepared and the rest is ignored.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(db, raw);  // owns raw even on failure
  if (rc != SQLITE_OK) return err(last_error(db));
  // SQL with only whitespace or comments prepares with no error but no statement, and that is
  // reported as "empty statement".
  if (raw == nullptr) return err("empty statement");
  return stmt;
}

Status Statement::check(int rc) {
  if (rc == SQLITE_OK) return {};
  return err(last_error(db_));
}

Status Statement::bind_text(int index, std::string_view text) {
  // A null data pointer would bind SQL NULL; an empty text must stay text.
  const char* data = text.data() ? text.data() : "";
  return check(sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_int64(int index, int64_t value) {
  return check(sqlite3_bind_int64(stmt_.get(), index, value));
}

Status Statement::bind_double(int index, double value) {
  return check(sqlite3_bind_double(stmt_.get(), index, value));
}

Status Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_.get(), index)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, busy and locked included, becomes the engine's message; nothing is retried
  // here.
  return err(last_error(db_));
}

// Steps until SQLITE_DONE; rows a statement returns are stepped over and dropped.
Status Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::move(more).take_error();
    if (!*more) return {};
  }
}

Status Statement::reset() {
  // Bindings are cleared first so a reused statement carries no old value; reset returns the error
  // code of a failed previous step, which check reports.
  sqlite3_clear_bindings(stmt_.get());
  return check(sqlite3_reset(stmt_.get()));
}

std::string_view Statement::column_text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  // The length is read after the text, so it matches the converted text; a SQL NULL column gives
  // an empty view, the same as empty text.
  int n = sqlite3_column_bytes(stmt_.get(), col);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

Status exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  // The message from exec is preferred and copied before it is freed.
  std::string text = msg ? msg : last_error(db);
  sqlite3_free(msg);
  return err(std::move(text));
}

}  // namespace qiron_lib::store
