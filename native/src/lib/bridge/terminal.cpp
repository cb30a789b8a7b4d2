// The terminal check; see terminal.h. The process list itself is made in
// terminal_posix.cpp.
#include "terminal.h"

#include "../text/unicode.h"
#include "../text/utf8.h"

namespace qiron_lib::bridge {
namespace {

// The kernel keeps at most 15 bytes of a process name (TASK_COMM_LEN - 1).
constexpr std::size_t kCommMax = 15;

// Gives the text after the last of any of the separators, or the whole path when there is none.
// "C:\a\t.exe" with "\\" gives "t.exe"; a trailing separator gives an empty view.
std::string_view last_part(std::string_view path, std::string_view separators) {
  const auto cut = path.find_last_of(separators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool starts_with(std::string_view s, std::string_view head) {
  return s.size() >= head.size() && s.substr(0, head.size()) == head;
}

// The line arrives lower-cased and trimmed. The name must fill a whole field, quoted or not, so
// "xterminal64.exe" never matches.
bool line_names_terminal(std::string_view line) {
  return starts_with(line, "\"terminal64.exe\"") || starts_with(line, "\"terminal.exe\"") ||
         line.find(",terminal64.exe,") != std::string_view::npos ||
         line.find(",terminal.exe,") != std::string_view::npos ||
         starts_with(line, "terminal64.exe,") || starts_with(line, "terminal.exe,");
}

// "C:\..." or "\\server\..." (and "\??\..."): the forms in which Wine
// shows a Windows program's path.
bool is_windows_path(std::string_view p) {
  const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                     p[1] == ':' && p[2] == '\\';
  return drive || starts_with(p, "\\");
}

}  // namespace

std::string image_name(std::string_view comm, std::string_view argv0) {
  if (is_windows_path(argv0)) {
    const std::string_view windows = last_part(argv0, "\\");
    // A Windows path that ends in a backslash has an empty last part, so it falls through to the
    // "/" rule.
    if (!windows.empty()) return std::string(windows);
  }
  const std::string_view base = last_part(argv0, "/");
  // A comm shorter than 15 bytes is the whole name and must match exactly. At 15 bytes it may have
  // been cut, so it only has to be a prefix of the base.
  const bool agrees = comm.size() < kCommMax ? base == comm : starts_with(base, comm);
  // An empty comm never confirms argv[0]; it is returned as it is.
  if (!comm.empty() && agrees) return std::string(base);
  return std::string(comm);
}

bool task_list_names_terminal(std::string_view output) {
  const std::string lowered = text::to_lower_full(text::decode_utf8_lossy(output));
  const std::string_view all(lowered);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    // The next start is taken before `end` is replaced, so a last line without "\n" still ends the
    // loop.
    const std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_names_terminal(text::trim_white_space(line))) return true;
    start = next;
  }
  return false;
}

Result<bool> terminal_running() {
  auto list = task_list_csv();
  if (!list) return err("tasklist failed: " + list.error());
  return task_list_names_terminal(*list);
}

}  // namespace qiron_lib::bridge
