// The AppDb lock; see app_db.h.
#include "app_db.h"

namespace qiron_lib {

namespace store {

const char* mode_name(StoreMode mode) {
  switch (mode) {
    case StoreMode::kFile: return "file";
    case StoreMode::kReadOnly: return "readOnly";
    case StoreMode::kMemory: return "memory";
  }
  return "memory";
}

}  // namespace store

DbGuard::DbGuard(AppDb& db) : db_(&db), uncaught_at_start_(std::uncaught_exceptions()) {}

DbGuard::DbGuard(DbGuard&& other) noexcept
    : db_(other.db_), uncaught_at_start_(other.uncaught_at_start_) {
  other.db_ = nullptr;
}

DbGuard::~DbGuard() {
  if (db_ == nullptr) return;
  // Leaving by an exception means the holder failed part-way: poison.
  if (std::uncaught_exceptions() > uncaught_at_start_) db_->poisoned_ = true;
  db_->mu_.unlock();
}

sqlite3* DbGuard::conn() const { return db_->conn_.get(); }

Result<DbGuard> lock_db(AppDb& db) {
  db.mu_.lock();
  if (db.poisoned_) {
    db.mu_.unlock();
    return err("sqlite lock poisoned");
  }
  return DbGuard(db);
}

}  // namespace qiron_lib
