// The one-time move of an older store's trade array out of the kv row
// "trades" into the trade table, run at start-up on the file database.
//
// Decided afresh at every start: it runs whenever the trade table is empty
// and the kv row holds a non-empty array. Nothing is ever lost by it: the kv
// row is removed only when every trade of it was written, and until then it
// keeps the only copy of the trades that were not.
#pragma once

#include <sqlite3.h>

namespace qiron_lib::store {

// Reports nothing; every failure leaves the kv row where it is.
void migrate_trades_from_kv(sqlite3* db);

}  // namespace qiron_lib::store
