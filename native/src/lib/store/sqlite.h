// Thin RAII over the SQLite C interface, and the one place that turns engine
// result codes into message texts.
//
// A Connection owns one sqlite3 handle; a Statement owns one prepared
// statement and borrows the connection. Neither is thread-safe: the store's
// connection is reached only under the AppDb lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../result.h"

namespace qiron_lib::store {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;

// The engine's message for the last failure on this connection.
std::string last_error(sqlite3* db);

class Statement {
 public:
  // Prepares `sql`; on failure the error is the engine's message.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Binding never copies text: the caller keeps it alive until the step.
  Status bind_text(int index, std::string_view text);
  Status bind_int64(int index, int64_t value);
  Status bind_double(int index, double value);
  Status bind_null(int index);

  // SQLITE_ROW -> true, SQLITE_DONE -> false, anything else -> error text.
  Result<bool> step();
  // Runs to completion (for statements that return no rows).
  Status run();
  Status reset();

  int column_type(int col) const { return sqlite3_column_type(stmt_.get(), col); }
  int64_t column_int64(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
  // The column as text; a view valid until the next step, reset or destroy.
  std::string_view column_text(int col) const;
  sqlite3_stmt* raw() const { return stmt_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Status check(int rc);
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Runs one or more statements without results; error is the engine's message.
Status exec(sqlite3* db, const char* sql);

}  // namespace qiron_lib::store
