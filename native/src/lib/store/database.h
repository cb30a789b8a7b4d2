// The database file: where it lives, how it is opened and prepared, the
// schema, and the in-memory stand-in used when the file cannot be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "../result.h"
#include "sqlite.h"

namespace qiron_lib::store {

inline constexpr const char* kDbFileName = "qiron-data.sqlite3";
inline constexpr const char* kEngineMarker = "sqlite-trades-v2";

// The data folder ($APPDATA, else $HOME/.local/share, else the temporary
// folder; then "QIRON"), created with its parents. Error: the OS text.
Result<std::filesystem::path> app_data_dir();

// app_data_dir() joined with the database file name; creates the folder.
Result<std::filesystem::path> db_path();

// Opens the file read-write (created when missing) and runs the file schema
// script, then re-keys a trades table made by an earlier build on id alone.
// Errors: "sqlite open {path}: {msg}", "sqlite schema: {msg}".
Result<ConnectionHandle> open_file_db(const std::filesystem::path& path);

// Writes meta("engine"); a failure is dropped.
void write_engine_marker(sqlite3* db);

// Opens ":memory:" with the in-memory schema (its failure dropped). Returns
// null only when the open itself fails.
ConnectionHandle open_memory_db();

// Milliseconds since the Unix epoch from the system clock; 0 before 1970.
int64_t now_millis();

}  // namespace qiron_lib::store

namespace qiron_lib::store {

// The outcome of preparing the store at start-up: the file database with
// its schema and engine marker, or the in-memory stand-in with the warning
// line that explains why.
struct PreparedDb {
  ConnectionHandle conn;     // null only when even the in-memory open failed
  bool file_backed = false;  // the file database; migrations run only then
  std::string warning;       // "[QIRON] SQLite open failed (…); using in-memory fallback"
};

// The store's part of start-up, in this order: resolve the path, open the
// file, run the schema (bringing an id-keyed trades table to the
// (account, id) key), write the engine marker and run the one-time trade
// migration; on any failure before the marker, fall back to the in-memory
// database.
PreparedDb prepare_database();

}  // namespace qiron_lib::store
