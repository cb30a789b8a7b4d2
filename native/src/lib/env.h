// Environment variables as text: the one way the core reads them.
//
// Every call reads the environment afresh; nothing is cached, so a variable
// changed while the process runs is seen on the next call. What counts as
// text, and the messages, are the same on every platform; the raw read is
// the platform's own (env_posix.cpp).
#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace qiron_lib {

// The value of an environment variable as UTF-8 text, or the reason it
// cannot be read: "environment variable not found", or "environment
// variable was not valid unicode: " followed by the raw value quoted, with
// control characters escaped and bytes that form no UTF-8 character
// written as \xHH.
Result<std::string> env_text(const char* name);

// The variable's raw value, or nothing when it is unset. Platform file.
std::optional<std::string> env_raw(const char* name);

}  // namespace qiron_lib
