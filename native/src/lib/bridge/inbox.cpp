// The inbox commands; see inbox.h.
//
// The listing takes each entry's type without following links and without
// opening the file (the directory record's type, or lstat when the file
// system does not fill it in), so links and folders never pass for inbox
// files. Reading by name, on the other hand, follows a link: the name rule
// already confines the name to the folder itself.
#include "inbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "../json/canonical.h"
#include "../text/decode.h"
#include "../text/utf8.h"
#include "file_read.h"
#include "paths.h"

namespace qiron_lib::bridge {
namespace {

bool is_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::int64_t ms_since_epoch(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// The entry as a kept inbox file, or false when it is not one (a folder,
// a link, anything but a regular file, or gone meanwhile).
bool take_entry(int dir_fd, const struct dirent& ent, EaInboxEntry& out) {
  if (ent.d_type != DT_REG && ent.d_type != DT_UNKNOWN) return false;
  out.name = text::decode_utf8_lossy(ent.d_name);
  if (!is_valid_inbox_file_name(out.name)) return false;
  struct stat st {};
  if (::fstatat(dir_fd, ent.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.modified_ms = ms_since_epoch(st.st_mtim);
  return true;
}

}  // namespace

bool is_valid_inbox_file_name(std::string_view name) {
  if (name.size() < 6 || name.size() > 160) return false;
  if (name.substr(name.size() - 6) != ".jsonl") return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (name.find('/') != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_name_char(static_cast<unsigned char>(c)); });
}

Result<std::string> read_ea_text_file(const std::string& path) {
  struct stat st {};
  if (int e = stat_following(path, st); e != 0) return err("stat: " + os_error_text(e));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxInboxFileBytes) {
    return err("EA inbox file too large");
  }
  std::string bytes;
  int e = 0;
  switch (read_whole_file(path, kMaxInboxFileBytes, bytes, e)) {
    case ReadOutcome::kOk: break;
    case ReadOutcome::kTooLarge: return err("EA inbox file too large");
    case ReadOutcome::kFailed: return err("read EA inbox: " + os_error_text(e));
  }
  return text::decode_marked_text(std::move(bytes));
}

Result<std::string> inbox_path() { return ea_inbox_path(); }

Result<std::string> inbox_read() {
  auto path = ea_inbox_path();
  if (!path) return path;
  struct stat st {};
  if (stat_following(*path, st) != 0) return std::string();  // no inbox file yet
  return read_ea_text_file(*path);
}

Result<std::string> inbox_read_file(std::string_view name) {
  if (!is_valid_inbox_file_name(name)) return err("invalid inbox file name");
  auto dir = ea_inbox_dir();
  if (!dir) return dir;
  const std::string path = join_path(std::move(dir).value(), name);
  struct stat st {};
  if (stat_following(path, st) != 0) return std::string();
  return read_ea_text_file(path);
}

Result<std::vector<EaInboxEntry>> inbox_list() {
  auto dir = ea_inbox_dir();
  if (!dir) return std::move(dir).take_error();
  struct stat st {};
  if (stat_following(*dir, st) != 0) return std::vector<EaInboxEntry>{};  // no folder yet
  const int fd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err("read_dir: " + os_error_text(errno));
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
  if (!d) {
    const int e = errno;
    ::close(fd);
    return err("read_dir: " + os_error_text(e));
  }
  std::vector<EaInboxEntry> out;
  // readdir gives no way to step past an entry it failed on, so a failed
  // step ends the walk with what was listed so far.
  while (const struct dirent* ent = ::readdir(d.get())) {
    const std::string_view n(ent->d_name);
    if (n == "." || n == "..") continue;
    EaInboxEntry e;
    if (take_entry(::dirfd(d.get()), *ent, e)) out.push_back(std::move(e));
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(out.begin(), out.end(),
                   [](const EaInboxEntry& a, const EaInboxEntry& b) { return a.name < b.name; });
  return out;
}

std::string encode_inbox_entries(const std::vector<EaInboxEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    out += "{\"name\":";
    json::append_string(out, entries[i].name);
    out += ",\"size\":";
    json::append_number(out, entries[i].size);
    out += ",\"modified_ms\":";
    json::append_number(out, entries[i].modified_ms);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace qiron_lib::bridge
