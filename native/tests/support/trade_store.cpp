// Store test helpers; see trade_store.h.
#include "trade_store.h"

#include <gtest/gtest.h>

#include "../../src/lib/commands.h"
#include "../../src/lib/json/canonical.h"
#include "../../src/lib/store/database.h"

namespace qiron_test {

TradeStore::TradeStore() : file_(dir_.path() / "qiron-data.sqlite3") {
  auto conn = qiron_lib::store::open_file_db(file_);
  if (!conn) throw std::runtime_error("test database: " + conn.error());
  db_ = std::make_shared<qiron_lib::AppDb>(std::move(conn).value());
  registry_.manage(qiron_lib::AppDb::kTypeName, db_);
}

CallReply TradeStore::call(const std::string& command, const std::string& args_json) {
  CallReply out;
  bool answered = false;
  qiron_host::Request req;
  req.command = command;
  req.args_json = args_json;
  req.window_label = "main";
  req.local = true;
  req.state = &registry_;
  req.reply = qiron_host::Reply([&](bool ok, std::string payload) {
    answered = true;
    out.ok = ok;
    out.payload = std::move(payload);
  });
  const bool handled = qiron_lib::dispatch_command(req);
  if (!handled || !answered) {
    out.ok = false;
    out.payload = "<not handled>";
  }
  return out;
}

std::vector<Row> query_rows(sqlite3* db, const std::string& sql) {
  std::vector<Row> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "prepare " << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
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
  auto guard = qiron_lib::lock_db(*db_);
  return query_rows(guard->conn(), sql);
}

void TradeStore::exec(const std::string& sql) {
  auto guard = qiron_lib::lock_db(*db_);
  char* msg = nullptr;
  if (sqlite3_exec(guard->conn(), sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    ADD_FAILURE() << "exec " << sql << ": " << (msg ? msg : "?");
  }
  sqlite3_free(msg);
}

std::string json_arg(const std::string& text) {
  return "{\"json\":" + qiron_lib::json::quote(text) + "}";
}

}  // namespace qiron_test
