// AppDb: the native core's only managed state, and lock_db.
//
// One connection behind one lock. A holder that leaves its scope by an
// exception poisons the lock for good: from then on lock_db fails with
// "sqlite lock poisoned" and nothing repairs it.
//
// Beside it, how the store came up at start-up (StoreOutcome), fixed for the
// life of the process: the page must be able to tell a journal it can keep
// from one it can only read and from a stand-in that vanishes at exit. And
// the restarts of the page's view (ViewRestarts): a page loaded again must
// be able to say why. Both reach the page through the store's status.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "../result.h"
#include "sqlite.h"

namespace qiron_lib {

namespace store {

enum class StoreMode {
  kFile,      // the database file, read and written
  kReadOnly,  // the database file, read only: it or its folder cannot be written
  kMemory,    // an in-memory stand-in: the file could not be used; nothing is kept
};

struct StoreOutcome {
  StoreMode mode = StoreMode::kFile;
  std::string path;    // the database file, display form; empty when it could not be worked out
  std::string reason;  // why the file is not in full use; empty for kFile
  // Why the data folder's lock (instance_lock.h) was not taken, so that a
  // second copy on the folder would not be stopped; empty when it is held.
  std::string lock_error;
};

// How often the window's page was loaded again after its process ended,
// and why it ended the last time ("crashed", "memory" or "ended").
struct ViewRestarts {
  unsigned count = 0;
  std::string cause;
};

// "file", "readOnly" or "memory": the mode's name as the page receives it.
const char* mode_name(StoreMode mode);

}  // namespace store

class AppDb;

// The locked connection, held until the guard goes out of scope.
class DbGuard {
 public:
  DbGuard(DbGuard&& other) noexcept;
  DbGuard(const DbGuard&) = delete;
  ~DbGuard();
  sqlite3* conn() const;

 private:
  friend Result<DbGuard> lock_db(AppDb& db);
  explicit DbGuard(AppDb& db);
  AppDb* db_;
  int uncaught_at_start_;
};

class AppDb {
 public:
  static constexpr const char* kTypeName = "qiron_lib::AppDb";
  explicit AppDb(store::ConnectionHandle conn, store::StoreOutcome outcome = {})
      : conn_(std::move(conn)), outcome_(std::move(outcome)) {}

  // Set once at start-up; read without the lock, since nothing changes it.
  const store::StoreOutcome& outcome() const { return outcome_; }

  // Behind a lock of their own, never the connection's: a restart is noted
  // while a command may hold that one.
  void note_view_restart(std::string cause) {
    std::lock_guard<std::mutex> lock(view_mu_);
    ++view_.count;
    view_.cause = std::move(cause);
  }
  store::ViewRestarts view_restarts() const {
    std::lock_guard<std::mutex> lock(view_mu_);
    return view_;
  }

 private:
  friend class DbGuard;
  friend Result<DbGuard> lock_db(AppDb& db);
  std::mutex mu_;
  bool poisoned_ = false;  // guarded by mu_
  store::ConnectionHandle conn_;
  const store::StoreOutcome outcome_;
  mutable std::mutex view_mu_;
  store::ViewRestarts view_;  // guarded by view_mu_
};

Result<DbGuard> lock_db(AppDb& db);

}  // namespace qiron_lib
