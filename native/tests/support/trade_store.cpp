// Store test helpers; see trade_store.h.
#include "trade_store.h"

#include <gtest/gtest.h>

#include "../../src/lib/json/canonical.h"

namespace qiron_test {

// Each initializer reads the member declared before it (dir_, then file_, then commands_), so this
// declaration order is required.
TradeStore::TradeStore() : file_(dir_.path() / "qiron-data.sqlite3"), commands_(file_db(file_)) {}

std::vector<Row> query_rows(sqlite3* db, const std::string& sql) {
  std::vector<Row> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "prepare " << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  // The loop ends at the first step that is not a row, so SQLITE_DONE and a step error both stop
  // it without adding a failure.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        // Every non-NULL column, of any type, is read as text, with its length taken from
        // sqlite3_column_bytes so embedded NUL bytes survive. An integer 3, for example, becomes
        // "3".
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.emplace_back(std::string(p, sqlite3_column_bytes(stmt, c)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::vector<Row> TradeStore::query(const std::string& sql) {
  auto guard = qiron_lib::lock_db(db());
  // The guard lives until query_rows returns, so the whole query runs under the lock.
  return query_rows(guard->conn(), sql);
}

void TradeStore::exec(const std::string& sql) { exec_sql(db(), sql); }

std::string json_arg(const std::string& text) {
  // For example, the text a gives {"json":"a"}, with quote escaping whatever JSON requires.
  return "{\"json\":" + qiron_lib::json::quote(text) + "}";
}

}  // namespace qiron_test
