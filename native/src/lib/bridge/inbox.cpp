// The inbox commands; see inbox.h.
//
// The listing takes each entry's type without following links and without
// opening the file (the folder record's type where the file system keeps
// one, else a look at the entry itself), so links and folders never pass
// for inbox files. Reading by name takes no link either: the name rule
// confines the name to the folder itself, and the read takes the entry only
// when it is itself a regular file, so a link of that name cannot carry the
// bytes of a file elsewhere into the journal.
#include "inbox.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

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

// Milliseconds since 1970, truncated; 0 for earlier times.
std::int64_t ms_since_epoch(std::filesystem::file_time_type t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(file_clock::to_sys(t).time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The entry as a kept inbox file, or false when it is not one (a folder,
// a link, anything but a regular file, or gone meanwhile).
bool take_entry(const std::filesystem::directory_entry& entry, EaInboxEntry& out) {
  std::error_code ec;
  // The entry's own type, never its link target's.
  if (!std::filesystem::is_regular_file(entry.symlink_status(ec)) || ec) return false;
  out.name = text::path_text(entry.path().filename());
  if (!is_valid_inbox_file_name(out.name)) return false;
  const std::uintmax_t size = entry.file_size(ec);
  if (ec) return false;
  const auto modified = entry.last_write_time(ec);
  if (ec) return false;
  out.size = static_cast<std::uint64_t>(size);
  out.modified_ms = ms_since_epoch(modified);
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
  auto bytes = read_bounded_file(path, kMaxInboxFileBytes, "EA inbox file too large", "read EA inbox");
  if (!bytes) return bytes;
  return text::decode_marked_text(std::move(bytes).value());
}

Result<std::string> inbox_path() { return ea_inbox_path(); }

Result<std::string> inbox_read() {
  auto path = ea_inbox_path();
  if (!path) return path;
  if (!entry_exists(*path)) return std::string();  // no inbox file yet
  return read_ea_text_file(*path);
}

Result<std::string> inbox_read_file(std::string_view name) {
  if (!is_valid_inbox_file_name(name)) return err("invalid inbox file name");
  auto dir = ea_inbox_dir();
  if (!dir) return dir;
  const std::string path = join_path(std::move(dir).value(), name);
  if (!entry_exists(path)) return std::string();
  return read_ea_text_file(path);
}

Result<std::vector<EaInboxEntry>> inbox_list() {
  auto dir = ea_inbox_dir();
  if (!dir) return std::move(dir).take_error();
  FileFacts facts;
  if (stat_following(*dir, facts) != 0) return std::vector<EaInboxEntry>{};  // no folder yet
  std::error_code ec;
  std::filesystem::directory_iterator it(text::text_path(*dir), ec);
  if (ec) return err("read_dir: " + os_error_text(ec.value()));
  std::vector<EaInboxEntry> out;
  // A folder read gives no way to step past an entry it failed on, so a
  // failed step ends the walk with what was listed so far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    EaInboxEntry e;
    if (take_entry(*it, e)) out.push_back(std::move(e));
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
