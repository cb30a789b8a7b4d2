// The data folder's lock on POSIX systems: flock on the lock file; see
// instance_lock.h.
//
// flock rather than fcntl record locks: an fcntl lock belongs to the
// process and goes away when any descriptor of the file is closed, and a
// second descriptor in the same process would not see it held. A flock
// lock belongs to the open file description, conflicts with every other
// one, and the kernel drops it when the last descriptor of that
// description is closed, which at the latest is the process's end. The
// descriptor is close-on-exec, so child programs (terminal check, links)
// never carry the lock past the process that took it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "../result.h"
#include "../text/utf8.h"
#include "instance_lock.h"

namespace qiron_lib::store {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// O_NOFOLLOW: a link planted as the lock file would have the open create or
// lock a file elsewhere. O_NONBLOCK: a FIFO there must not hang start-up.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

int open_lock_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600);
  // A read-only data folder that already has the file: a shared read
  // descriptor locks the same.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | kOpenFlags);
  return fd;
}

int lock_without_waiting(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

InstanceLock InstanceLock::acquire(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kInstanceLockFileName;
  const std::string where = "instance lock " + text::path_text(file) + ": ";
  Fd f{open_lock_file(file)};
  if (f.fd < 0) return unavailable(where + os_error_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return unavailable(where + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return unavailable(where + "not a regular file");
  if (const int errnum = lock_without_waiting(f.fd); errnum != 0) {
    if (errnum == EWOULDBLOCK) return InstanceLock(State::kBusy, -1, {});
    return unavailable(where + os_error_text(errnum));
  }
  return InstanceLock(State::kHeld, std::exchange(f.fd, -1), {});
}

void InstanceLock::release() noexcept {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));  // closing the only descriptor drops the lock
  handle_ = -1;
}

}  // namespace qiron_lib::store
