// Test helpers for the store commands: a real database file in a temporary
// folder, calls through the real dispatcher, and plain SQL reads of what
// the tables hold.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../src/lib/store/app_db.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace qiron_test {

using Row = std::vector<std::optional<std::string>>;  // NULL columns are nullopt

class TradeStore {
 public:
  TradeStore();  // opens <temp>/qiron-data.sqlite3 with the file schema
  const std::filesystem::path& file() const { return file_; }
  qiron_lib::AppDb& db() { return commands_.db(); }

  Outcome call(const std::string& command, const std::string& args_json) const {
    return commands_.call(command, args_json);
  }
  // Rows of a query, every column as text.
  std::vector<Row> query(const std::string& sql);
  void exec(const std::string& sql);

 private:
  TempDir dir_;
  std::filesystem::path file_;
  Commands commands_;
};

// Rows of a query on any connection.
std::vector<Row> query_rows(sqlite3* db, const std::string& sql);

// {"json": "<text>"} and {"entries": <raw>}.
std::string json_arg(const std::string& text);

}  // namespace qiron_test
