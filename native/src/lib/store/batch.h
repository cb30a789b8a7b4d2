// The batch write of key-value pairs (qiron_db_set_batch) and KvEntry, the
// record each pair arrives in.
//
// Decoding runs before the lock and touches nothing; the write is one
// transaction, so a bad entry anywhere leaves kv exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "../result.h"
#include "app_db.h"

namespace qiron_lib::store {

inline constexpr std::size_t kMaxBatchEntries = 500;

// One pair to write. The views point into the parsed argument object, which
// outlives the command.
struct KvEntry {
  std::string_view key;
  std::string_view value;
};

// Decodes the argument `entries`: an array whose elements are objects with
// the string members `key` and `value` (others ignored; of a repeated
// member the last counts), or arrays of exactly two strings. Error: the
// decoding reason alone ("invalid type: …", "missing field `…`",
// "invalid length …"); the caller frames it as an invalid argument.
Result<std::vector<KvEntry>> decode_kv_entries(simdjson::dom::element entries);

// Writes every entry in one transaction and answers how many were written.
// Errors, in order: "too many batch entries"; "sqlite lock poisoned";
// "sqlite begin: {}"; "invalid key in batch";
// "use qiron_trades_replace_all for trades"; "value too large in batch";
// "sqlite batch set: {}"; "sqlite commit: {}".
Result<uint32_t> db_set_batch(AppDb& db, const std::vector<KvEntry>& entries);

// Rolls back when the connection is inside a transaction; a failure of the
// rollback itself is dropped. Shared by every multi-row write.
void rollback_if_open(sqlite3* db);

}  // namespace qiron_lib::store
