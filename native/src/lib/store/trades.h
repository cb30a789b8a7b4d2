// The trade table: one row per trade, the whole trade object as canonical
// JSON beside a few columns copied out of it, keyed on (account_id, id).
//
// Bodies of qiron_trades_get_all, qiron_trades_replace_all and
// qiron_trades_count, and the row writer that the start-up migration shares.
// A whole-list write is one transaction: a failed call leaves the table as
// it was. Large lists are walked element by element with one reused parser;
// the JSON text is never turned into one big tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "../json/canonical.h"
#include "../result.h"
#include "app_db.h"
#include "sqlite.h"

namespace qiron_lib::store {

inline constexpr std::size_t kMaxTradesJsonBytes = 67'108'864;  // 64 MiB
inline constexpr std::size_t kMaxTrades = 200'000;
inline constexpr std::string_view kDefaultAccountId = "acc-default";

// The text of the first listed member that is present and not null: a
// string as it is, any other value as its compact JSON text; the empty text
// when none is. (Of a repeated member the last counts, as the page's own
// parser sees it.)
std::string trade_text_field(simdjson::dom::object trade, std::initializer_list<std::string_view> names);

// netPnl, then net_pnl, then profit: a number, or a string that is wholly a
// decimal floating-point number; the first that gives one wins.
std::optional<double> trade_net_pnl(simdjson::dom::object trade);

// Writes upserts of one command through one prepared statement. Rows can
// be gathered first and written together: the JSON work of a batch, then
// its inserts, each in a tight loop, keeps the parser's and the engine's
// code from pushing each other out of the processor's caches trade by trade.
class TradeWriter {
 public:
  explicit TradeWriter(sqlite3* db) : db_(db) {}
  // Reads the columns and the canonical payload of `trade`, which must be an
  // object, into the batch. Errors: "trade missing id", "trade serialize: {}".
  Status add(simdjson::dom::element trade);
  // Writes the batch in order and empties it. Error: "trade upsert: {}" of
  // the first row that failed (`failed`, when given, is set to its place in
  // the batch); the rows after it are not written.
  Status flush(int64_t now_ms, std::size_t* failed = nullptr);
  std::size_t pending() const { return rows_.size(); }
  // add, then flush.
  Status write(simdjson::dom::element trade, int64_t now_ms);

 private:
  // Texts are kept as places in texts_, which may move as it grows.
  struct Text {
    uint32_t begin = 0, size = 0;
  };
  struct Row {
    Text id, account, entry, exit, symbol, side, payload;
    std::optional<double> net;
    int64_t model = 3;
  };
  Text keep(std::string_view text);
  std::string_view text(Text t) const { return std::string_view(texts_).substr(t.begin, t.size); }

  sqlite3* db_;
  std::optional<Statement> stmt_;
  json::CanonicalWriter payload_;  // the trades of one list share their shapes
  std::string scratch_;            // the text of a non-string member
  std::string texts_;              // the batch's texts, end to end
  std::vector<Row> rows_;
};

// Command bodies. replace_all's errors, in order: "trades payload too
// large"; "sqlite lock poisoned"; "trades json: {}"; "too many trades";
// "trades begin: {}"; "trades clear: {}"; the upsert's; "trades commit: {}".
Result<std::string> trades_get_all(AppDb& db);
Result<uint32_t> trades_replace_all(AppDb& db, std::string_view json);
Result<uint32_t> trades_count(AppDb& db);

// The bodies without the lock (and replace without the size check), for
// callers that hold the connection already: start-up and benchmarks.
Result<std::string> read_all_trades(sqlite3* db);
Result<uint32_t> replace_all_trades(sqlite3* db, std::string_view json);

}  // namespace qiron_lib::store
