// The terminal check: the matching rules on task-list lines, the image
// names taken from /proc, and real processes started under the terminals'
// names, natively and in the shape a Wine process has.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/bridge/terminal.h"
#include "support/bridge_fixture.h"
#include "support/spawned.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qiron_lib::bridge::image_name;
using qiron_lib::bridge::task_list_csv;
using qiron_lib::bridge::task_list_names_terminal;

TEST(TaskListMatching, Lines) {
  const struct {
    std::string output;
    bool running;
  } cases[] = {
      {"\"Terminal64.exe\",\"4242\",\"Console\",\"1\",\"512,000 K\"\r\n", true},
      {"\"TERMINAL.EXE\",\"1\",\"Console\",\"1\",\"1 K\"", true},  // last line without a break
      {"\"System\",\"4\",\"Services\",\"0\",\"8 K\"\r\n"
       "\"myterminal.exe\",\"10\",\"Console\",\"1\",\"1 K\"\r\n"
       "\"terminal.exe.bak\",\"11\",\"Console\",\"1\",\"1 K\"\r\n",
       false},
      {"terminal.exe,1234,Console,1,10 K\n", true},
      {"terminal64.exe,1234,Console,1,10 K\n", true},
      {"x,terminal64.exe,Console\n", true},
      {"x,terminal.exe,Console\n", true},
      {"x,terminal64.exe\n", false},  // the field must be closed by a comma
      {"  \t\"terminal.exe\",\"1\"  \n", true},  // lines are trimmed
      {"\xE3\x80\x80\"terminal64.exe\",\"1\"\n", true},  // also of non-ASCII White_Space
      {"\"terminal64.exe \",\"1\"\n", false},
      {"\"xterminal.exe\",\"1\"\n", false},
      {"\"terminal\",\"1\"\n", false},
      {"", false},
      {"\n\n\n", false},
      {"\xFF\xFE\"terminal.exe\",\"1\"\n", false},  // replacement characters before the quote
      {"\xFF\n\"terminal.exe\",\"1\"\n", true},     // ill-formed bytes on another line
      {"\"term\xC4\xB0nal.exe\",\"1\"\n", false},   // İ lowers to i + U+0307, not to i
      {"\"terminal.exe\"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_list_names_terminal(c.output), c.running) << "output: [" << c.output << "]";
  }
}

TEST(TaskListImageName, FromCommAndFirstArgument) {
  const struct {
    std::string comm, argv0, image;
  } cases[] = {
      {"sleep", "/usr/bin/sleep", "sleep"},
      {"terminal64.exe", "./terminal64.exe", "terminal64.exe"},
      // Wine: the kernel's name is the Windows one, argv[0] its Windows path.
      {"terminal64.exe", "C:\\Program Files\\MetaTrader 5\\terminal64.exe", "terminal64.exe"},
      {"wine64-preloade", "C:\\Program Files\\MetaTrader 4\\terminal.exe", "terminal.exe"},
      {"sleep", "c:\\mt5\\terminal64.exe", "terminal64.exe"},
      {"x", "\\\\?\\C:\\mt\\terminal.exe", "terminal.exe"},
      // A cut kernel name is completed from argv[0].
      {"averyverylongna", "/opt/averyverylongname.exe", "averyverylongname.exe"},
      // argv[0] rewritten to something else: the kernel's name stays.
      {"nginx", "nginx: worker process", "nginx"},
      {"kworker/0:1", "", "kworker/0:1"},
      {"python3", "/usr/bin/python3", "python3"},
      {"bash", "a\\terminal64.exe", "bash"},  // a backslash alone makes no Windows path
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_name(c.comm, c.argv0), c.image) << "comm [" << c.comm << "] argv0 [" << c.argv0 << "]";
  }
}

TEST(TaskList, LinesHaveTheFiveQuotedFields) {
  auto list = task_list_csv();
  ASSERT_TRUE(list.ok()) << list.error();
  const std::string self = "\",\"" + std::to_string(::getpid()) + "\",\"Console\",\"";
  const auto at = list->find(self);
  ASSERT_NE(at, std::string::npos) << "no line for this process";
  const auto begin = list->rfind('\n', at) == std::string::npos ? 0 : list->rfind('\n', at) + 1;
  const std::string line = list->substr(begin, list->find('\n', at) - begin);
  EXPECT_EQ(line.substr(0, 1), "\"") << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 10) << line;
  EXPECT_EQ(line.substr(line.size() - 3), " K\"") << line;
  // The session is this process's, and a running test holds resident memory.
  EXPECT_NE(line.find("\"Console\",\"" + std::to_string(::getsid(0)) + "\",\""), std::string::npos) << line;
  EXPECT_EQ(line.find("\"0 K\""), std::string::npos) << line;
  EXPECT_EQ(list->back(), '\n');
}

// A child process running a copy of sleep, killed and reaped at the end.
class Child {
 public:
  Child(const std::string& program, const std::string& argv0) {
    std::vector<char*> argv = {const_cast<char*>(argv0.c_str()), const_cast<char*>("60"), nullptr};
    ok_ = ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    if (ok_ && !qiron_test::wait_until_started(pid_, argv0)) stop();
  }
  ~Child() { stop(); }
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  void stop() {
    if (!ok_) return;
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    ok_ = false;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

std::string line_of(pid_t pid) {
  auto list = task_list_csv();
  if (!list) return "<" + list.error() + ">";
  const std::string key = "\",\"" + std::to_string(pid) + "\",";
  const auto at = list->find(key);
  if (at == std::string::npos) return "";
  const auto begin = list->rfind('\n', at) == std::string::npos ? 0 : list->rfind('\n', at) + 1;
  return list->substr(begin, list->find('\n', at) - begin);
}

bool running() {
  const auto r = qiron_test::call_command("qiron_mt_is_running", "");
  EXPECT_TRUE(r.handled && r.ok) << r.payload;
  EXPECT_TRUE(r.payload == "true" || r.payload == "false") << r.payload;
  return r.payload == "true";
}

// All real processes in one test, so no two of them overlap.
TEST(TerminalRunning, RealProcesses) {
  qiron_test::TempDir dir;
  auto copy_of_sleep = [&](const std::string& name) {
    const fs::path p = dir.path() / name;
    fs::copy_file("/usr/bin/sleep", p);
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  ASSERT_FALSE(running()) << "a terminal already runs on this machine; the check cannot be made";

  const struct {
    std::string program, argv0, image;
    bool found;
  } cases[] = {
      {copy_of_sleep("terminal64.exe"), (dir.path() / "terminal64.exe").string(), "terminal64.exe",
       true},
      // As Wine shows a Windows program: its name in the kernel, its
      // Windows path as argv[0].
      {copy_of_sleep("terminal.exe"), "C:\\Program Files\\MetaTrader 4\\terminal.exe",
       "terminal.exe", true},
      {"/usr/bin/sleep", "C:\\Program Files\\MetaTrader 5\\terminal64.exe", "terminal64.exe", true},
      {copy_of_sleep("myterminal.exe"), "myterminal.exe", "myterminal.exe", false},
      {copy_of_sleep("terminal.exe.bak"), "terminal.exe.bak", "terminal.exe.bak", false},
  };
  for (const auto& c : cases) {
    Child child(c.program, c.argv0);
    ASSERT_TRUE(child.ok()) << c.program;
    EXPECT_EQ(line_of(child.pid()).substr(0, c.image.size() + 2), "\"" + c.image + "\"")
        << c.program << " as " << c.argv0 << ": " << line_of(child.pid());
    EXPECT_EQ(running(), c.found) << c.program << " as " << c.argv0;
    child.stop();
    EXPECT_EQ(line_of(child.pid()), "") << "pid " << child.pid() << " still listed";
    EXPECT_FALSE(running()) << "after " << c.program << " as " << c.argv0 << " ended";
  }
}

}  // namespace
