// Formatting of operating-system errors for messages.
#include "result.h"

#include <cstring>
#include <string>

namespace qiron_lib {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  std::string out = msg ? msg : "unknown error";
  out += " (os error " + std::to_string(errnum) + ")";
  return out;
}

}  // namespace qiron_lib
