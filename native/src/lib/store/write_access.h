// Whether a file or folder takes writes, asked of the system without
// writing anything, so that a journal that cannot be saved can say why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qiron_lib::store {

// The system's reason ("{description} (os error {number})") why `path`
// takes no writes; nothing when it does, or when it does not exist.
// Platform file (write_access_posix.cpp).
std::optional<std::string> write_refusal(const std::filesystem::path& path);

}  // namespace qiron_lib::store
