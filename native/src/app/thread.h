// A thread whose stack size the caller chooses, run to its end.
//
// std::thread takes the platform's default stack, which is too small for
// some callers (the configuration build wants 8 MiB), so the start goes
// through the platform's own thread interface; thread_posix.cpp holds it.
#pragma once

#include <cstddef>
#include <functional>

#include "../lib/result.h"

namespace qiron_app {

// Runs `body` on a new thread with a stack of `stack_bytes`, named `name`
// (at most 15 bytes, where the platform keeps thread names), and returns
// once that thread has ended. Error: the OS text when the thread cannot be
// created; `body` has not run then. `body` must not throw.
qiron_lib::Status run_on_thread(const char* name, std::size_t stack_bytes,
                                const std::function<void()>& body);

}  // namespace qiron_app
