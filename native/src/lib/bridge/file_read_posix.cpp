// The whole-file read on POSIX systems; see file_read.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_read.h"

namespace qiron_lib::bridge {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ReadOutcome read_whole_file(const std::string& path, std::size_t limit, std::string& out,
                            int& error) {
  out.clear();
  // O_NONBLOCK: a FIFO that carries an inbox name must not hang the event
  // loop waiting for a writer; regular files ignore the flag.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) {
    error = errno;
    return ReadOutcome::kFailed;
  }
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<std::size_t>(st.st_size);
  }
  // One allocation for the size known now, plus one byte to see growth.
  out.resize((expected < limit ? expected : limit) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (have > limit) {
        out.clear();
        return ReadOutcome::kTooLarge;
      }
      const std::size_t step = have < 65536 ? 65536 : have;
      out.resize(step < limit + 1 - have ? have + step : limit + 1);
    }
    const ssize_t n = ::read(f.fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;  // an empty FIFO: nothing there now
      error = errno;
      out.clear();
      return ReadOutcome::kFailed;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) {
    out.clear();
    return ReadOutcome::kTooLarge;
  }
  out.resize(have);
  return ReadOutcome::kOk;
}

}  // namespace qiron_lib::bridge
