// The process's diagnostic lines: one line of text on the error stream.
//
// Every line the native side writes for the person who started it (why a
// start-up failed, why the journal is not in full use, why the page was
// reloaded) goes through here, so each ends in one newline and is flushed at
// once: the process may end right after it (std::_Exit skips the flush), and
// a line that waits in a buffer is lost with it. Any thread may call it; the
// stream's own lock keeps two lines from interleaving.
#pragma once

#include <string_view>

namespace qiron_lib {

// Writes `text` and a newline to stderr and flushes it. `text` should hold no
// newline of its own; one that does is written as it is.
void write_error_line(std::string_view text);

}  // namespace qiron_lib
