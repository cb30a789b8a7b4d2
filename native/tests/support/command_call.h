// Test helpers for command calls, the one place where a test sends a request
// through dispatch_command: an AppDb on a real SQLite connection registered
// in a real state registry, the request with every reply captured, and a
// direct look at the kv table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "lib/store/app_db.h"

namespace qiron_test {

// What one dispatch_command call did. `ok` and `payload` are the reply; a
// request that nobody answered keeps ok false and an empty payload.
struct Outcome {
  bool handled = false;
  int replies = 0;  // sink calls before dispatch_command returned
  int late_replies = 0;  // sink calls after it (the request's drop answer)
  bool ok = false;
  std::string payload;  // JSON value when ok, else the error text
  bool text = false;    // the value was sent as a text; payload holds its JSON string literal
};

struct KvRow {
  std::string key;
  std::string value;
  int64_t updated_at = 0;
  bool operator==(const KvRow&) const = default;
};

std::shared_ptr<qiron_lib::AppDb> memory_db();
// The file database at `path`, opened with its schema; fails the test if not.
std::shared_ptr<qiron_lib::AppDb> file_db(const std::filesystem::path& path);

class Commands {
 public:
  explicit Commands(std::shared_ptr<qiron_lib::AppDb> db);
  Commands() = default;  // no state registered at all

  // args_json is sent as is; std::nullopt sends no argument object.
  Outcome call(const std::string& command, std::optional<std::string> args_json = "{}",
               std::string window_label = "main", bool local = true) const;
  // The same call with member `key` = `text` carried beside `rest_json`,
  // the argument object's other members, as the window sends a long text.
  Outcome call_detached(const std::string& command, const std::string& rest_json,
                        const std::string& key, const std::string& text) const;
  qiron_lib::AppDb& db() const { return *db_; }
  const std::shared_ptr<qiron_lib::AppDb>& shared_db() const { return db_; }

 private:
  std::shared_ptr<qiron_lib::AppDb> db_;
  std::shared_ptr<qiron_host::StateRegistry> state_;
};

// A command that needs no managed state, as the main window's local page
// sends it; `window` is the calling window, if the command needs one.
Outcome call_command(std::string_view command, std::string_view args_json = "{}",
                     std::shared_ptr<qiron_host::Window> window = nullptr);

// Every kv row, ordered by key (read under the lock).
std::vector<KvRow> kv_rows(qiron_lib::AppDb& db);
// Runs one SQL statement under the lock; fails the test on error.
void exec_sql(qiron_lib::AppDb& db, const std::string& sql);
// The integer of a one-row, one-column query.
int64_t query_int(qiron_lib::AppDb& db, const std::string& sql);

// A JSON string literal of arbitrary text (for building argument objects).
std::string js(const std::string& text);

}  // namespace qiron_test
