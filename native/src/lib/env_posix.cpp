// The raw read of an environment variable on POSIX systems: the bytes
// exactly as the process received them; see env.h.
#include <cstdlib>

#include "env.h"

namespace qiron_lib {

std::optional<std::string> env_raw(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

}  // namespace qiron_lib
