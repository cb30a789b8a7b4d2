// The database file: where it lives, how it is opened and prepared, the
// schema, and the in-memory stand-in used when the file cannot be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "../result.h"
#include "app_db.h"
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
// Errors: "sqlite open {path}: {msg}", "sqlite schema: {msg}"; the engine's
// result code of the failure goes to *failure_code when given.
Result<ConnectionHandle> open_file_db(const std::filesystem::path& path, int* failure_code = nullptr);

// Opens an existing database file for reading only, without writing
// anything to it or beside it: first as a normal reader, and where that
// cannot open (a folder that takes no companion files) as an unchanging
// file, which sees what the file itself holds. The file must hold the kv,
// meta and trades tables. Error: "sqlite open read-only {path}: {msg}".
// *log_unseen (when given) tells whether changes still in the file's log
// beside it could not be read.
Result<ConnectionHandle> open_file_db_read_only(const std::filesystem::path& path, bool* log_unseen = nullptr);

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
// its schema and engine marker; the file opened read-only; or the in-memory
// stand-in. The last two come with the warning line that explains why.
struct PreparedDb {
  ConnectionHandle conn;     // null only when even the in-memory open failed
  bool file_backed = false;  // the connection is on the file (maybe read-only)
  StoreOutcome outcome;      // what the page is told (qiron_db_status)
  // "[QIRON] SQLite open failed (…); using in-memory fallback", or
  // "[QIRON] SQLite file is read-only (…); nothing can be saved"; empty
  // when the file is in full use.
  std::string warning;
};

// The store's part of start-up, in this order: resolve the path, open the
// file, run the schema (bringing an id-keyed trades table to the
// (account, id) key), write the engine marker and run the one-time trade
// migration. The marker's write doubles as the proof that the file takes
// writes: when it cannot be written (read-only file or folder, full disk)
// the file stays open read-only, refusing every write, and no migration
// runs. A file that cannot be opened because it or its folder takes no
// writes is opened read-only too. On any other failure before the marker,
// the in-memory database stands in.
PreparedDb prepare_database();

}  // namespace qiron_lib::store
