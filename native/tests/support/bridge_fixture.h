// Test helpers for the bridge commands: a call through the real dispatcher
// with its reply caught, and a temporary APPDATA that holds the inbox
// folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "support/temp_env.h"

namespace qiron_test {

struct CallReply {
  bool handled = false;
  bool ok = false;
  std::string payload;  // the JSON value, or the error text
};

// Dispatches `command` with `args_json` as its argument object, as the
// main window's local page would; `window` is the calling window, if any.
CallReply call_command(std::string_view command, std::string_view args_json = "{}",
                       std::shared_ptr<qiron_host::Window> window = nullptr);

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
