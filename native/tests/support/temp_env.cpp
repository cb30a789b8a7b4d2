// Test helpers; see temp_env.h.
#include "temp_env.h"

#include <unistd.h>

#include <system_error>

namespace qiron_test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qiron-test-XXXXXX").string();
  // mkdtemp fills in XXXXXX in place and creates the folder. On failure path_ stays empty, and the
  // destructor removes nothing.
  char* made = mkdtemp(tmpl.data());
  path_ = made ? std::filesystem::path(made) : std::filesystem::path();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied before setenv or unsetenv runs, since those may invalidate getenv's
  // pointer. The destructor restores this value, or unsets the variable if it had none.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace qiron_test
