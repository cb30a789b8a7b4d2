// One running copy of the program per data folder.
//
// Two processes on one data folder would each hold a whole-list copy of the
// journal and overwrite each other's saves, both reporting success. The
// first process therefore holds an advisory lock on a file in the data
// folder for as long as it lives; a later start on the same folder finds it
// held and goes no further. The operating system drops the lock with the
// process however it ends (kill -9 included), so no stale lock ever blocks
// the next start. Two different data folders never share a lock.
//
// The lock is taken before the database is opened. Only "held by another
// process" stops a start: a lock that cannot be taken for another reason
// (no data folder, a file system without locks) is reported and start-up
// goes on, as it does without a usable database file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace qiron_lib::store {

inline constexpr const char* kInstanceLockFileName = "qiron.lock";

class InstanceLock {
 public:
  enum class State {
    kHeld,         // this process holds the folder's lock until it ends
    kBusy,         // another running process holds it
    kUnavailable,  // not taken, for the reason in error()
  };

  // Tries the lock of `data_dir` without waiting; creates the lock file when
  // missing. The lock file is never written to. Platform file.
  static InstanceLock acquire(const std::filesystem::path& data_dir);
  // No lock, for the reason given.
  static InstanceLock unavailable(std::string why) {
    return InstanceLock(State::kUnavailable, -1, std::move(why));
  }

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Releases the lock (when held).
  ~InstanceLock();

  State state() const { return state_; }
  // kUnavailable: why, "instance lock {path}: {os error}" or the data
  // folder's own error text. Empty otherwise.
  const std::string& error() const { return error_; }

 private:
  InstanceLock(State state, std::intptr_t handle, std::string error)
      : state_(state), handle_(handle), error_(std::move(error)) {}
  void release() noexcept;  // platform file

  State state_;
  std::intptr_t handle_;  // the platform's handle of the open lock file; -1 for none
  std::string error_;
};

// The data folder (created as app_data_dir() creates it) and its lock.
// kUnavailable with the folder's error text when the folder cannot be made.
InstanceLock lock_data_folder(std::filesystem::path* data_dir);

}  // namespace qiron_lib::store
