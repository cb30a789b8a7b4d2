// What a path names, path resolution and containment, and the bounded read
// on top of the whole-file read (which is in file_read_posix.cpp); see
// file_read.h.
#include "file_read.h"

#include <filesystem>
#include <system_error>

#include "../text/utf8.h"

namespace qiron_lib::bridge {

int stat_following(const std::string& path, FileFacts& out) {
  namespace fs = std::filesystem;
  // Reset first, so every error or non-regular return leaves `regular` false and `size` 0.
  out = FileFacts{};
  const fs::path p = text::text_path(path);
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec) return ec.value();
  // A file that is not regular is no error: 0 comes back with `out` still empty, and callers tell
  // this case by `out.regular`.
  if (!fs::is_regular_file(st)) return 0;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return ec.value();  // gone between the two looks
  out.regular = true;
  out.size = static_cast<std::uint64_t>(size);
  return 0;
}

bool entry_exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow the last link, so a link that leads nowhere still counts as
  // existing.
  const auto st = std::filesystem::symlink_status(text::text_path(path), ec);
  return !ec && std::filesystem::exists(st);
}

int resolve_path(const std::string& path, std::string& out) {
  std::error_code ec;
  // canonical fails for a path that does not exist, so `out` is written only on success.
  const auto resolved = std::filesystem::canonical(text::text_path(path), ec);
  if (ec) return ec.value();
  out = text::path_text(resolved);
  return 0;
}

bool path_within(std::string_view folder, std::string_view inner) {
  const std::filesystem::path outer_path = text::text_path(folder);
  const std::filesystem::path inner_path = text::text_path(inner);
  auto in = inner_path.begin();
  // Compares component by component and skips empty ones. Folder "/a/QIRON/" against inner
  // "/a/QIRON2/x" fails at "QIRON" versus "QIRON2", while inner "/a/QIRON" passes. Nothing is
  // resolved here, so ".." in `inner` is compared as plain text.
  for (const auto& part : outer_path) {
    if (part.empty()) continue;  // what a trailing separator leaves
    while (in != inner_path.end() && in->empty()) ++in;
    if (in == inner_path.end() || *in != part) return false;
    ++in;
  }
  return true;
}

Result<std::string> read_bounded_file(const std::string& path, std::uint64_t limit,
                                      std::string_view too_large, std::string_view read_failed) {
  std::string bytes;
  int e = 0;
  // kFailed leaves the switch and shares the final `read_failed` message with any other value.
  switch (read_regular_file(path, static_cast<std::size_t>(limit), bytes, e)) {
    case ReadOutcome::kOk: return bytes;
    case ReadOutcome::kStatFailed: return err("stat: " + os_error_text(e));
    case ReadOutcome::kNotRegular: return err(std::string(read_failed) + ": not a regular file");
    case ReadOutcome::kTooLarge: return err(std::string(too_large));
    case ReadOutcome::kFailed: break;
  }
  return err(std::string(read_failed) + ": " + os_error_text(e));
}

}  // namespace qiron_lib::bridge
