// The command permissions: which command keys the window "main" may call,
// for local content only. Checked by the host before the dispatcher.
#pragma once

#include <string_view>
#include <vector>

namespace qiron_lib {

// The application permission "allow-qiron-commands": the 19 commands in
// the order the permission lists them.
const std::vector<std::string_view>& application_commands();

// Whether `key` may run for a window label and content kind.
bool is_command_allowed(std::string_view key, std::string_view window_label, bool local);

// Window-label patterns: '*' any run, '?' one character, else exact.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace qiron_lib
