// The process list on Linux; see terminal.h.
//
// Linux has no task-list tool, so the list is read from /proc. Each line
// gives the process's image name, its id, "Console" with the session id,
// and its resident memory in the "12,345 K" form. Characters that a
// Windows file name cannot hold (double quotes, control characters) are
// written as "?" so that no name can break out of its field or its line.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal.h"

namespace qiron_lib::bridge {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Small /proc files are read in one go; false when the process is gone or
// unreadable.
bool read_small(const std::string& path, std::string& out, std::size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.assign(cap, '\0');
  std::size_t have = 0;
  while (have < cap) {
    const ssize_t n = ::read(fd, out.data() + have, cap - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(have);
  return true;
}

void append_field(std::string& line, std::string_view value) {
  if (!line.empty()) line.push_back(',');
  line.push_back('"');
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    line.push_back(u < 0x20 || u == 0x7F || c == '"' ? '?' : c);
  }
  line.push_back('"');
}

// "12,345 K", as the task list writes memory.
std::string kib_text(unsigned long long kib) {
  std::string digits = std::to_string(kib);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out + " K";
}

// The number in field `index` (from 0) of the space-separated fields of
// `text`, or nothing when there is no such field or it is no number.
template <class Int>
std::optional<Int> number_field(std::string_view text, std::size_t index) {
  std::size_t at = 0;
  for (std::size_t i = 0;; ++i) {
    at = text.find_first_not_of(" \n", at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
    if (i == index) {
      Int value{};
      const auto [stop, ec] = std::from_chars(text.data() + at, text.data() + end, value);
      if (ec != std::errc() || stop != text.data() + end) return std::nullopt;
      return value;
    }
    at = end;
  }
}

// Session id and resident memory of a process; zero when unreadable.
void session_and_memory(const std::string& dir, long long& session, unsigned long long& kib) {
  session = 0;
  kib = 0;
  std::string stat;
  if (read_small(dir + "/stat", stat, 4096)) {
    // After the name, which is in parentheses and may hold anything: the
    // state, the parent's id, the process group and the session.
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
      session = number_field<long long>(std::string_view(stat).substr(close + 1), 3).value_or(0);
    }
  }
  std::string statm;
  if (read_small(dir + "/statm", statm, 256)) {
    // Total and resident size, in pages.
    const unsigned long long resident_pages = number_field<unsigned long long>(statm, 1).value_or(0);
    kib = resident_pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) / 1024;
  }
}

}  // namespace

Result<std::string> task_list_csv() {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return err(os_error_text(errno));
  std::string out;
  while (const struct dirent* ent = ::readdir(proc.get())) {
    const std::string_view pid(ent->d_name);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string dir = "/proc/" + std::string(pid);
    std::string comm, cmdline;
    if (!read_small(dir + "/comm", comm, 64)) continue;  // ended meanwhile
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    read_small(dir + "/cmdline", cmdline, 4096);  // empty for kernel threads and zombies
    const std::string_view argv0(cmdline.c_str());  // up to the first NUL
    long long session;
    unsigned long long kib;
    session_and_memory(dir, session, kib);
    std::string line;
    append_field(line, image_name(comm, argv0));
    append_field(line, pid);
    append_field(line, "Console");
    append_field(line, std::to_string(session));
    append_field(line, kib_text(kib));
    out += line;
    out.push_back('\n');
  }
  return out;
}

}  // namespace qiron_lib::bridge
