// Test helper: wait until a program started with posix_spawn has really
// become that program.
//
// posix_spawn returns as soon as the child has its new memory, which is
// before the kernel has closed the child's close-on-exec descriptors and
// written its arguments: for that moment the child still holds the parent's
// descriptors (a lock among them) and its argv[0] reads empty, though the
// kernel already names the new program. Once /proc shows the new argv[0],
// both are done.
#pragma once

#include <sys/types.h>

#include <string>

namespace qiron_test {

// True once the child's first argument reads `argv0`; false after 5 s.
bool wait_until_started(pid_t pid, const std::string& argv0);

}  // namespace qiron_test
