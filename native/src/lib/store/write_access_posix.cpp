// Write access on POSIX systems; see write_access.h. access() asks with the
// process's real ids; the app never changes them. It sees what root would
// not otherwise notice: an immutable file or folder, a read-only mount.
#include <unistd.h>

#include <cerrno>

#include "../result.h"
#include "write_access.h"

namespace qiron_lib::store {

std::optional<std::string> write_refusal(const std::filesystem::path& path) {
  if (::access(path.c_str(), W_OK) == 0) return std::nullopt;
  const int e = errno;
  if (e == ENOENT) return std::nullopt;
  return os_error_text(e);
}

}  // namespace qiron_lib::store
