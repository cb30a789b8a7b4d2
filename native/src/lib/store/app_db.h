// AppDb: the native core's only managed state, and lock_db.
//
// One connection behind one lock. A holder that leaves its scope by an
// exception poisons the lock for good: from then on lock_db fails with
// "sqlite lock poisoned" and nothing repairs it.
#pragma once

#include <exception>
#include <mutex>

#include "../result.h"
#include "sqlite.h"

namespace qiron_lib {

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
  explicit AppDb(store::ConnectionHandle conn) : conn_(std::move(conn)) {}

 private:
  friend class DbGuard;
  friend Result<DbGuard> lock_db(AppDb& db);
  std::mutex mu_;
  bool poisoned_ = false;  // guarded by mu_
  store::ConnectionHandle conn_;
};

Result<DbGuard> lock_db(AppDb& db);

}  // namespace qiron_lib
