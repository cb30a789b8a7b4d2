// The data folder's lock, the platform-neutral half; see instance_lock.h.
#include "instance_lock.h"

#include <utility>

#include "database.h"

namespace qiron_lib::store {

// The moved-from lock hands over its handle and is left kUnavailable with handle -1, so its
// destructor closes nothing and the lock stays with the new object.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_),
      handle_(std::exchange(other.handle_, -1)),
      error_(std::move(other.error_)) {
  other.state_ = State::kUnavailable;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Any lock this object already holds is dropped first; the self-check keeps a self-move from
    // closing the handle it would keep.
    release();
    state_ = std::exchange(other.state_, State::kUnavailable);
    handle_ = std::exchange(other.handle_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

InstanceLock lock_data_folder(std::filesystem::path* data_dir) {
  auto dir = app_data_dir();
  if (!dir) return InstanceLock::unavailable(dir.error());
  // The folder path is handed out before the lock is tried, so the caller has it even when the
  // lock comes back busy or unavailable.
  if (data_dir) *data_dir = *dir;
  return InstanceLock::acquire(*dir);
}

}  // namespace qiron_lib::store
