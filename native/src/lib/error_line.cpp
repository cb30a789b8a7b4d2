// The process's diagnostic lines; see error_line.h.
#include "error_line.h"

#include <cstdio>

namespace qiron_lib {

void write_error_line(std::string_view text) {
  // One call for text and newline, so that the stream's lock covers the
  // whole line.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

}  // namespace qiron_lib
