// Whether a MetaTrader terminal is running: the process list and the
// reading of it.
//
// The list is written in the comma-separated form of the Windows task list
// ("image","pid","session name","session#","mem usage", one line per
// process, no header), so the reading below is the same on every platform;
// only the making of the list is the platform's (terminal_posix.cpp, from
// Linux's /proc).
#pragma once

#include <string>
#include <string_view>

#include "../result.h"

namespace qiron_lib::bridge {

// The image name of one running process from its /proc entries: `comm`
// (the kernel's name, at most 15 bytes) and `argv0` (the first argument of
// its command line). A Windows program under Wine carries its Windows path
// in argv[0] ("C:\...\terminal64.exe"), so such a path gives the part
// after its last backslash; otherwise the last part of argv[0] when it
// agrees with `comm` (which it completes when the kernel cut it short),
// else `comm`.
std::string image_name(std::string_view comm, std::string_view argv0);

// One line per visible process, each ending in "\n". Fails with the system
// error text when the process table cannot be read at all; a process that
// ends while it is read is left out. Platform file.
Result<std::string> task_list_csv();

// Applies the matching rules to the raw output of a task list: decoded as
// UTF-8 with replacement, lower-cased, split into lines, trimmed; true at
// the first line that names "terminal64.exe" or "terminal.exe" as a whole
// field.
bool task_list_names_terminal(std::string_view output);

// The body of qiron_mt_is_running: "tasklist failed: {}" when the list
// cannot be made.
Result<bool> terminal_running();

}  // namespace qiron_lib::bridge
