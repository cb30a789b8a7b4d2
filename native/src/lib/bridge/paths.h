// Where the advisor's files live: the environment variables that name the
// base folders, path joining, and the inbox folder and file.
//
// Every function reads the environment afresh; nothing is cached, so a
// variable changed while the process runs is seen on the next call.
// On Linux `APPDATA` names the folder that holds "MetaQuotes" (for a Wine
// prefix, its user's AppData\Roaming), as it does on Windows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "../result.h"

namespace qiron_lib::bridge {

// The separator of the platform's paths: "/" here, "\\" on Windows.
inline constexpr char kPathSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// Joins `part` to `left` with kPathSeparator, adding none when
// `left` is empty or already ends in one.
std::string join_path(std::string left, std::string_view part);

// `APPDATA` joined with MetaQuotes, Terminal, Common, Files; "APPDATA: {}".
Result<std::string> ea_common_files_dir();
// The older single inbox file: the common files folder, QIRON,
// closed-trades.jsonl; "APPDATA: {}".
Result<std::string> ea_inbox_path();
// The folder that holds ea_inbox_path (the QIRON folder); "APPDATA: {}".
Result<std::string> ea_inbox_dir();

}  // namespace qiron_lib::bridge
