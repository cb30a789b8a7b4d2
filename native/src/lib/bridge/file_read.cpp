// What a path names, and the bounded read on top of the whole-file read
// (which is in file_read_posix.cpp); see file_read.h.
#include "file_read.h"

#include <filesystem>
#include <system_error>

#include "../text/utf8.h"

namespace qiron_lib::bridge {

int stat_following(const std::string& path, FileFacts& out) {
  namespace fs = std::filesystem;
  out = FileFacts{};
  const fs::path p = text::text_path(path);
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec) return ec.value();
  if (!fs::is_regular_file(st)) return 0;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return ec.value();  // gone between the two looks
  out.regular = true;
  out.size = static_cast<std::uint64_t>(size);
  return 0;
}

Result<std::string> read_bounded_file(const std::string& path, std::uint64_t limit,
                                      std::string_view too_large, std::string_view read_failed) {
  FileFacts facts;
  if (int e = stat_following(path, facts); e != 0) return err("stat: " + os_error_text(e));
  if (facts.size > limit) return err(std::string(too_large));
  std::string bytes;
  int e = 0;
  switch (read_whole_file(path, static_cast<std::size_t>(limit), bytes, e)) {
    case ReadOutcome::kOk: return bytes;
    case ReadOutcome::kTooLarge: return err(std::string(too_large));
    case ReadOutcome::kFailed: break;
  }
  return err(std::string(read_failed) + ": " + os_error_text(e));
}

}  // namespace qiron_lib::bridge
