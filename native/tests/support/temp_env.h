// Test helpers: a temporary folder removed at the end of the test, and an
// environment variable set (or unset) for the test's duration.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qiron_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qiron_test
