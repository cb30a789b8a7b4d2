// The key-value commands, the ping and the store's status: bodies of
// qiron_db_ping, _status, _get, _set, _remove and _keys, and the key and
// value rules that the batch write shares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../result.h"
#include "app_db.h"

namespace qiron_lib::store {

inline constexpr std::size_t kMaxKeyBytes = 256;
inline constexpr std::size_t kMaxValueBytes = 33'554'432;  // 32 MiB
inline constexpr std::string_view kReservedTradesKey = "trades";

// 1 to 256 bytes, taken exactly.
bool is_valid_key(std::string_view key);

// The upsert on kv used by set and the batch write. Error: engine message.
Status kv_upsert(sqlite3* db, std::string_view key, std::string_view value, int64_t now_ms);

// "ok|" and the database file's path; "ok|:memory:" on the in-memory
// stand-in.
Result<std::string> db_ping(AppDb& db);
// How the store came up, as a JSON object: {"mode": "file" | "readOnly" |
// "memory", "path": the file or null, "reason": why not in full use, or
// null}; with "lock": why the data folder's lock was not taken, when it was
// not, and "view": {"cause", "restarts"} once the page has been loaded
// again after its process ended. Takes no lock of the connection.
std::string db_status(const AppDb& db);
Result<std::optional<std::string>> db_get(AppDb& db, std::string_view key);
Status db_set(AppDb& db, std::string_view key, std::string_view value);
Status db_remove(AppDb& db, std::string_view key);
Result<std::vector<std::string>> db_keys(AppDb& db);

}  // namespace qiron_lib::store
