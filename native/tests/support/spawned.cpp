// Test helpers; see spawned.h.
#include "spawned.h"

#include <unistd.h>

#include <fstream>

namespace qiron_test {

bool wait_until_started(pid_t pid, const std::string& argv0) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  // 5000 rounds with a 1 ms sleep each give the 5 s limit. Reading up to the first NUL yields
  // argv[0], which is empty while unwritten.
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in(path, std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    if (first == argv0) return true;
    ::usleep(1000);
  }
  return false;
}

}  // namespace qiron_test
