// The one-time trade migration; see migration.h.
//
// The writes share one transaction, so a process that dies half-way leaves
// the table empty and the next start simply runs the migration again. A
// trade that cannot be written (no id, an engine error) does not stop the
// others; the ones written are kept, and the kv row stays beside them with
// every trade, so none is lost. If the engine gives up the transaction
// itself (disk full, for one), nothing is kept and the next start retries.
#include "migration.h"

#include <string>

#include <simdjson.h>

#include "../json/escapes.h"
#include "batch.h"
#include "database.h"
#include "sqlite.h"
#include "trades.h"

namespace qiron_lib::store {
namespace {

bool trades_table_empty(sqlite3* db) {
  auto stmt = Statement::prepare(db, "SELECT COUNT(*) FROM trades");
  if (!stmt) return true;  // a failed count counts as empty
  auto row = stmt->step();
  if (!row || !*row) return true;
  return stmt->column_int64(0) == 0;
}

bool read_kv_trades(sqlite3* db, std::string& out) {
  auto stmt = Statement::prepare(db, "SELECT value FROM kv WHERE key = 'trades'");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != SQLITE_TEXT) return false;
  out.assign(stmt->column_text(0));
  return true;
}

}  // namespace

void migrate_trades_from_kv(sqlite3* db) {
  if (!trades_table_empty(db)) return;
  std::string text;
  if (!read_kv_trades(db, text)) return;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::array list;
  std::string scratch;
  if (json::parse_mended(parser, text, scratch, root) != simdjson::SUCCESS) return;
  if (root.get_array().get(list) != simdjson::SUCCESS || list.size() == 0) return;

  const int64_t now = now_millis();
  if (!exec(db, "BEGIN DEFERRED")) return;
  TradeWriter writer(db);
  bool all_written = true;
  for (simdjson::dom::element item : list) {
    if (!item.is_object()) continue;
    if (writer.write(item, now)) continue;
    all_written = false;
    if (sqlite3_get_autocommit(db) != 0) return;  // the engine rolled everything back
  }
  if (all_written) {
    (void)exec(db, "DELETE FROM kv WHERE key = 'trades'");
    (void)exec(db,
               "INSERT INTO meta(key, value) VALUES('trades_migrated_from_kv', '1') "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  }
  if (!exec(db, "COMMIT")) rollback_if_open(db);
}

}  // namespace qiron_lib::store
