// Test helpers for the bridge commands: a temporary APPDATA that holds the
// inbox folder, and the text of a reply. Calls go through command_call.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/command_call.h"
#include "support/temp_env.h"

namespace qiron_test {

// The text of a JSON string reply, or nullopt when `json` is no string.
std::optional<std::string> json_string(std::string_view json);

// Writes `bytes` to `path`, creating the parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A temporary folder named by APPDATA for the fixture's lifetime;
// TERMINAL_DATA_PATH is unset so that no base of the machine leaks in.
class AppDataFixture {
 public:
  AppDataFixture();
  const std::filesystem::path& appdata() const { return dir_.path(); }
  std::filesystem::path common_files() const;
  std::filesystem::path inbox() const { return common_files() / "QIRON"; }

 private:
  TempDir dir_;
  ScopedEnv appdata_;
  ScopedEnv terminal_;
};

}  // namespace qiron_test
