// Formatting of operating-system errors for messages.
#include "result.h"

#include <string>
#include <system_error>

namespace qiron_lib {

// The system category describes the platform's own error numbers (errno
// values on POSIX, system error codes on Windows), thread-safely.
std::string os_error_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace qiron_lib
