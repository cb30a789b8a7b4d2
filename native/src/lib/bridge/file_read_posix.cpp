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

// Reads from `fd` until its end, keeping at most `limit` bytes; `expected`
// sizes the one allocation, with one byte more to see growth.
ReadOutcome read_all(int fd, std::size_t expected, std::size_t limit, std::string& out,
                     int& error) {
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
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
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

}  // namespace

ReadOutcome read_regular_file(const std::string& path, std::size_t limit, std::string& out,
                              int& error) {
  out.clear();
  // O_NOFOLLOW: a link in the last component fails the open (ELOOP) instead
  // of handing over its target. O_NONBLOCK: a pipe of that name must not
  // hang the event loop waiting for a writer; it is refused below anyway.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (f.fd < 0) {
    error = errno;
    // A socket cannot be opened at all (ENXIO); it is no file either.
    return error == ELOOP || error == ENXIO ? ReadOutcome::kNotRegular : ReadOutcome::kStatFailed;
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    error = errno;
    return ReadOutcome::kStatFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    error = EISDIR;  // what reading a folder answers
    return ReadOutcome::kFailed;
  }
  if (!S_ISREG(st.st_mode)) return ReadOutcome::kNotRegular;
  const auto size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  if (size > limit) return ReadOutcome::kTooLarge;  // never loaded
  return read_all(f.fd, static_cast<std::size_t>(size), limit, out, error);
}

}  // namespace qiron_lib::bridge
