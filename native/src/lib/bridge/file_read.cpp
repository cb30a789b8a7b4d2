// What a path names; see file_read.h. The whole-file read is in
// file_read_posix.cpp.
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

}  // namespace qiron_lib::bridge
