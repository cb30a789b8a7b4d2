// The data folder's lock: one holder per folder, released with its holder
// however that ends, never carried into child programs, and never a reason
// to stop a start other than another holder. Real files in temporary
// folders; a second holder is a second open of the file, or a child
// process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/store/instance_lock.h"
#include "support/spawned.h"
#include "support/temp_env.h"

extern char** environ;

namespace qiron_test {
namespace {

namespace fs = std::filesystem;
using qiron_lib::store::InstanceLock;
using qiron_lib::store::kInstanceLockFileName;
using State = InstanceLock::State;

const char* name(State s) {
  switch (s) {
    case State::kHeld: return "held";
    case State::kBusy: return "busy";
    case State::kUnavailable: return "unavailable";
  }
  return "?";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child process that takes the lock of `dir`, tells the parent what it
// got, then waits to be killed.
class LockingChild {
 public:
  explicit LockingChild(const fs::path& dir) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      InstanceLock lock = InstanceLock::acquire(dir);
      const char got = static_cast<char>('0' + static_cast<int>(lock.state()));
      (void)!::write(fds[1], &got, 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char got = 0;
    EXPECT_EQ(::read(fds[0], &got, 1), 1);
    ::close(fds[0]);
    state_ = static_cast<State>(got - '0');
  }
  ~LockingChild() {
    if (pid_ > 0) kill_hard();
  }
  State state() const { return state_; }
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  State state_ = State::kUnavailable;
};

TEST(InstanceLock, OneHolderPerFolderAndEachFolderItsOwn) {
  TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);

  InstanceLock first = InstanceLock::acquire(a);
  ASSERT_EQ(first.state(), State::kHeld) << first.error();
  struct Case {
    const char* what;
    fs::path dir;
    State want;
  };
  const std::vector<Case> cases = {
      {"the same folder again", a, State::kBusy},
      {"the same folder by another spelling", a / "." , State::kBusy},
      {"another folder", b, State::kHeld},
  };
  for (const auto& c : cases) {
    InstanceLock again = InstanceLock::acquire(c.dir);
    EXPECT_EQ(again.state(), c.want) << c.what << ": got " << name(again.state()) << " "
                                     << again.error();
    EXPECT_TRUE(again.error().empty()) << c.what << ": " << again.error();
  }
  EXPECT_TRUE(fs::is_regular_file(a / kInstanceLockFileName));
}

TEST(InstanceLock, ReleasedWhenTheHolderGoesOrMovesOn) {
  TempDir tmp;
  std::optional<InstanceLock> first(InstanceLock::acquire(tmp.path()));
  ASSERT_EQ(first->state(), State::kHeld) << first->error();

  // Moving the lock keeps it held: the moved-from one releases nothing.
  InstanceLock moved = std::move(*first);
  first.reset();
  EXPECT_EQ(moved.state(), State::kHeld);
  EXPECT_EQ(InstanceLock::acquire(tmp.path()).state(), State::kBusy);

  moved = InstanceLock::unavailable("gone");
  EXPECT_EQ(InstanceLock::acquire(tmp.path()).state(), State::kHeld);
}

TEST(InstanceLock, AnotherProcessHoldsItUntilKilled) {
  TempDir tmp;
  LockingChild child(tmp.path());
  ASSERT_EQ(child.state(), State::kHeld);
  EXPECT_EQ(InstanceLock::acquire(tmp.path()).state(), State::kBusy);

  // kill -9 gives the holder no chance to clean up; the kernel drops the
  // lock with the process, and the file left behind blocks nothing.
  child.kill_hard();
  EXPECT_TRUE(fs::exists(tmp.path() / kInstanceLockFileName));
  InstanceLock next = InstanceLock::acquire(tmp.path());
  EXPECT_EQ(next.state(), State::kHeld) << next.error();
}

TEST(InstanceLock, ChildProgramsDoNotCarryIt) {
  TempDir tmp;
  std::optional<InstanceLock> lock(InstanceLock::acquire(tmp.path()));
  ASSERT_EQ(lock->state(), State::kHeld) << lock->error();
  pid_t pid = -1;
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(wait_until_started(pid, arg0));
  lock.reset();  // the child still runs
  InstanceLock next = InstanceLock::acquire(tmp.path());
  EXPECT_EQ(next.state(), State::kHeld) << "a child program kept the lock: " << next.error();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(InstanceLock, TheFileIsNeverWritten) {
  TempDir tmp;
  const fs::path file = tmp.path() / kInstanceLockFileName;
  std::ofstream(file, std::ios::binary) << "left by someone";
  {
    InstanceLock lock = InstanceLock::acquire(tmp.path());
    ASSERT_EQ(lock.state(), State::kHeld) << lock.error();
  }
  EXPECT_EQ(read_file(file), "left by someone");
}

// Whatever stands in the lock file's place, the answer is "not taken" with
// the reason, never "held by another" (which would stop every start) and
// never a lock taken on something else.
TEST(InstanceLock, AnythingButAFileIsUnavailableWithItsReason) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> make;
    std::string reason;  // the end of the error text
  };
  const std::vector<Case> cases = {
      {"no such folder", [](const fs::path& dir) { fs::remove(dir); },
       "No such file or directory (os error 2)"},
      {"a link to a file elsewhere",
       [](const fs::path& dir) {
         std::ofstream(dir.parent_path() / "target") << "x";
         fs::create_symlink(dir.parent_path() / "target", dir / kInstanceLockFileName);
       },
       "(os error 40)"},
      {"a dangling link",
       [](const fs::path& dir) {
         fs::create_symlink(dir.parent_path() / "nowhere", dir / kInstanceLockFileName);
       },
       "(os error 40)"},
      {"a folder", [](const fs::path& dir) { fs::create_directory(dir / kInstanceLockFileName); },
       "Is a directory (os error 21)"},
      {"a FIFO",
       [](const fs::path& dir) {
         ASSERT_EQ(::mkfifo((dir / kInstanceLockFileName).c_str(), 0600), 0);
       },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    TempDir tmp_case;
    const fs::path dir = tmp_case.path() / "QIRON";
    fs::create_directories(dir);
    c.make(dir);
    InstanceLock lock = InstanceLock::acquire(dir);
    EXPECT_EQ(lock.state(), State::kUnavailable) << c.what << ": got " << name(lock.state());
    const std::string want_start = "instance lock " + (dir / kInstanceLockFileName).string() + ": ";
    EXPECT_EQ(lock.error().rfind(want_start, 0), 0u) << c.what << ": " << lock.error();
    EXPECT_TRUE(lock.error().ends_with(c.reason)) << c.what << ": " << lock.error();
    EXPECT_FALSE(fs::exists(dir.parent_path() / "nowhere")) << c.what << ": created through a link";
    if (fs::exists(dir.parent_path() / "target")) {
      EXPECT_EQ(read_file(dir.parent_path() / "target"), "x") << c.what;
    }
  }
}

TEST(InstanceLock, TheDataFolderIsMadeThenLocked) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::string appdata;
    State want;
    std::optional<fs::path> dir;  // what lock_data_folder reports
  };
  std::ofstream(tmp.path() / "a-file") << "x";
  const std::vector<Case> cases = {
      {"a fresh folder with missing parents", (tmp.path() / "deep" / "er").string(), State::kHeld,
       tmp.path() / "deep" / "er" / "QIRON"},
      {"a folder that cannot be made", (tmp.path() / "a-file").string(), State::kUnavailable,
       std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv appdata("APPDATA", c.appdata);
    fs::path dir;
    InstanceLock lock = qiron_lib::store::lock_data_folder(&dir);
    EXPECT_EQ(lock.state(), c.want) << c.what << ": got " << name(lock.state()) << " " << lock.error();
    EXPECT_EQ(dir, c.dir.value_or(fs::path())) << c.what;
    if (c.want == State::kUnavailable) {
      EXPECT_FALSE(lock.error().empty()) << c.what;
    } else {
      EXPECT_TRUE(fs::is_regular_file(*c.dir / kInstanceLockFileName)) << c.what;
      EXPECT_EQ(InstanceLock::acquire(*c.dir).state(), State::kBusy) << c.what;
    }
  }
}

}  // namespace
}  // namespace qiron_test
