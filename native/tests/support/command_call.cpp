// Test helpers for command calls; see command_call.h.
#include "command_call.h"

#include <gtest/gtest.h>

#include "lib/commands.h"
#include "lib/json/canonical.h"
#include "lib/store/database.h"
#include "lib/store/sqlite.h"

namespace qiron_test {

using qiron_lib::AppDb;

namespace {

// Sends `req` and records every reply: those before dispatch_command
// returned, and the drop answer of a request left unanswered, which its
// reply gives when the request dies.
Outcome dispatch(qiron_host::Request req) {
  using Kind = qiron_host::Reply::Kind;
  Outcome out;
  int calls = 0;
  {
    qiron_host::Request sent = std::move(req);
    // The sink captures out and calls by reference. That is why sent lives only inside this block,
    // where both still exist: its drop answer runs when the block ends, before late_replies is
    // computed.
    sent.reply = qiron_host::Reply::typed([&out, &calls](Kind kind, std::string payload) {
      ++calls;
      // Each sink call overwrites ok, text and payload, so after several replies the outcome holds
      // only the last one.
      out.ok = kind != Kind::kError;
      out.text = kind == Kind::kText;
      // A text reply becomes a JSON string literal, so payload is JSON whenever ok is true,
      // whatever kind of reply came.
      out.payload = out.text ? qiron_lib::json::quote(payload) : std::move(payload);
    });
    out.handled = qiron_lib::dispatch_command(sent);
    // Captured before the block ends: calls made while sent is destroyed come after this and count
    // as late.
    out.replies = calls;
  }
  // For example, a request answered once during dispatch gives replies 1 and late_replies 0. One
  // left unanswered gives replies 0 and late_replies 1 once its drop answer fires.
  out.late_replies = calls - out.replies;
  return out;
}

}  // namespace

std::shared_ptr<AppDb> memory_db() {
  auto conn = qiron_lib::store::open_memory_db();
  // EXPECT rather than ASSERT lets the function go on, so a null connection is still wrapped in an
  // AppDb.
  EXPECT_NE(conn, nullptr);
  return std::make_shared<AppDb>(std::move(conn));
}

std::shared_ptr<AppDb> file_db(const std::filesystem::path& path) {
  auto conn = qiron_lib::store::open_file_db(path);
  EXPECT_TRUE(conn.ok()) << conn.error();
  // On failure the test is marked failed, but an AppDb over nullptr is still returned, so the
  // caller continues.
  return std::make_shared<AppDb>(conn ? std::move(conn).value() : nullptr);
}

Commands::Commands(std::shared_ptr<AppDb> db)
    : db_(std::move(db)), state_(std::make_shared<qiron_host::StateRegistry>()) {
  // Registered under AppDb::kTypeName so commands that look up AppDb state find this instance. The
  // default constructor leaves state_ null, so its requests carry no registry.
  state_->manage<AppDb>(AppDb::kTypeName, db_);
}

Outcome Commands::call(const std::string& command, std::optional<std::string> args_json,
                       std::string window_label, bool local) const {
  qiron_host::Request req;
  req.command = command;
  // nullopt becomes an empty args_json, which is how a request with no argument object is sent.
  req.args_json = args_json.value_or("");
  req.window_label = std::move(window_label);
  req.local = local;
  // The request borrows the raw pointer. state_ outlives it because dispatch, including the drop
  // answer, finishes before call returns.
  req.state = state_.get();
  return dispatch(std::move(req));
}

Outcome Commands::call_detached(const std::string& command, const std::string& rest_json,
                                const std::string& key, const std::string& text) const {
  qiron_host::Request req;
  req.command = command;
  req.args_json = rest_json;
  // The long text travels in `detached` beside rest_json rather than inside it.
  req.detached = qiron_host::DetachedText::of(key, text);
  req.window_label = "main";
  req.local = true;
  req.state = state_.get();
  return dispatch(std::move(req));
}

Outcome call_command(std::string_view command, std::string_view args_json,
                     std::shared_ptr<qiron_host::Window> window) {
  qiron_host::Request req;
  req.command = std::string(command);
  req.args_json = std::string(args_json);
  req.window_label = "main";
  req.local = true;
  // No state registry is set, so only commands that need no managed state work through this path.
  req.window = std::move(window);
  return dispatch(std::move(req));
}

std::vector<KvRow> kv_rows(AppDb& db) {
  using qiron_lib::store::Statement;
  std::vector<KvRow> rows;
  auto guard = qiron_lib::lock_db(db);
  EXPECT_TRUE(guard.ok());
  if (!guard) return rows;
  auto stmt = Statement::prepare(guard->conn(), "SELECT key, value, updated_at FROM kv ORDER BY key");
  EXPECT_TRUE(stmt.ok());
  if (!stmt) return rows;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok());
    // Stops on a failed step as well as at the end of the rows, so an error yields the rows read
    // up to that point.
    if (!row || !*row) break;
    rows.push_back({std::string(stmt->column_text(0)), std::string(stmt->column_text(1)),
                    stmt->column_int64(2)});
  }
  return rows;
}

void exec_sql(AppDb& db, const std::string& sql) {
  auto guard = qiron_lib::lock_db(db);
  ASSERT_TRUE(guard.ok());
  auto st = qiron_lib::store::exec(guard->conn(), sql.c_str());
  ASSERT_TRUE(st.ok()) << sql << ": " << st.error();
}

int64_t query_int(AppDb& db, const std::string& sql) {
  auto guard = qiron_lib::lock_db(db);
  EXPECT_TRUE(guard.ok());
  // -1 marks a lock or prepare failure, and the test has already been marked failed by then.
  if (!guard) return -1;
  auto stmt = qiron_lib::store::Statement::prepare(guard->conn(), sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return stmt->column_int64(0);
}

std::string js(const std::string& text) { return qiron_lib::json::quote(text); }

}  // namespace qiron_test
