// The trade table under hostile conditions, with the real SQLite file: the
// process killed in the middle of whole-list saves, the disk running full,
// and another process holding the write lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/store/batch.h"
#include "lib/store/database.h"
#include "lib/store/trades.h"
#include "support/temp_env.h"
#include "support/trade_store.h"

namespace {

using qiron_test::query_rows;
using qiron_test::Row;
using qiron_test::TempDir;
namespace store = qiron_lib::store;

// Save number `gen`: a list whose size, ids and contents all follow from it.
std::size_t list_size(int64_t gen) { return 20'000 + static_cast<std::size_t>(gen % 5) * 4'000; }

// Builds save number gen as JSON text with list_size(gen) objects, each carrying its id, one of
// three accounts, its gen and its index i, so inspect can tell from the rows alone which save they
// came from and whether all of it arrived. For gen 7: 20,000 + (7 % 5) * 4,000 = 28,000 objects
// with ids t1-0 through t1-27999.
std::string make_list(int64_t gen) {
  std::string out = "[";
  const std::size_t n = list_size(gen);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    // The id prefix is gen % 3, so two consecutive saves never share ids, and rows left over from
    // the other save show up as foreign ids or a second gen instead of being overwritten in place.
    out += "{\"id\":\"t" + std::to_string(gen % 3) + "-" + std::to_string(i) + "\",\"accountId\":\"A" +
           std::to_string(i % 3) + "\",\"gen\":" + std::to_string(gen) + ",\"i\":" + std::to_string(i) +
           ",\"entryTime\":\"2024-03-" + std::to_string(10 + i % 18) + "T10:00\",\"symbol\":\"EURUSD\","
           "\"note\":\"\xD9\x85\xD8\xB9\xD8\xA7\xD9\x85\xD9\x84\xD9\x87 " + std::string(40, 'x') + "\"}";
  }
  return out + "]";
}

// What the table holds: the generation of its rows (-1 when empty), or a
// description of why it is not exactly one whole list.
struct Seen {
  // Stays -1 when the table has no rows; otherwise the one gen found in the payloads.
  int64_t gen = -1;
  // Empty when the table is exactly one whole list; otherwise each failed check appends its own
  // text.
  std::string problem;
};

// Uses a fresh connection of its own, then runs one aggregate query. A whole save of gen g has
// count list_size(g), min gen = max gen = g, sum of i = n(n-1)/2, and every 3-character id prefix
// equal to "t<g%3>-". For n = 20,000 the sum is 199,990,000.
Seen inspect(const std::filesystem::path& file) {
  Seen seen;
  sqlite3* raw = nullptr;
  if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) return {-1, "cannot open"};
  auto check = query_rows(raw, "PRAGMA integrity_check");
  // A failed integrity report is recorded, but inspection goes on, so the message can also carry
  // count problems.
  if (check != std::vector<Row>{{"ok"}}) seen.problem = "integrity_check: " + check.front()[0].value_or("?");
  auto rows = query_rows(raw,
                         "SELECT COUNT(*), MIN(json_extract(payload, '$.gen')), MAX(json_extract(payload, '$.gen')),"
                         " TOTAL(json_extract(payload, '$.i')), MIN(substr(id, 1, 3)), MAX(substr(id, 1, 3)) FROM trades");
  sqlite3_close(raw);
  const Row& r = rows.at(0);
  const long long count = std::stoll(*r[0]);
  // An empty table is an allowed state: gen stays -1, and problem is empty unless integrity_check
  // failed.
  if (count == 0) return seen;
  const int64_t lo = std::stoll(*r[1]), hi = std::stoll(*r[2]);
  // Rows of two saves make the count and sum checks meaningless, so this returns at once.
  if (lo != hi) return {lo, "rows of two saves: " + std::to_string(lo) + " and " + std::to_string(hi)};
  seen.gen = lo;
  const auto n = static_cast<long long>(list_size(lo));
  const std::string prefix = "t" + std::to_string(lo % 3) + "-";
  if (count != n) seen.problem += " count " + std::to_string(count) + " of " + std::to_string(n);
  // TOTAL yields a floating value, so the sum is compared as a double. The largest list is 36,000
  // rows with a sum of 647,982,000, which a double holds exactly.
  if (std::stod(*r[3]) != static_cast<double>(n) * (n - 1) / 2) seen.problem += " wrong members";
  // Every i is below 36,000, so substr(id, 1, 3) is always the "tN-" prefix. An id from another
  // save raises the max or lowers the min.
  if (*r[4] != prefix || *r[5] != prefix) seen.problem += " foreign ids";
  return seen;
}

// Eight rounds: a child saves generation after generation and reports each finished save over a
// pipe, and it is SIGKILLed after a random 150 to 2500 ms. After each kill the table must hold
// exactly one whole list, either the last acknowledged one or the next one, whose commit landed
// before its acknowledgment could be written.
TEST(TradesReliability, KilledDuringSavesTheTableHoldsTheLastOrTheNextList) {
  TempDir dir;
  const auto file = dir.path() / "qiron-data.sqlite3";
  // A fixed seed makes the kill times the same on every run.
  std::mt19937 rng(20240611);
  int64_t next_gen = 0;
  bool any_ack = false;
  for (int round = 0; round < 8; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      // The child opens its own connection. Exit codes 3, 4 and 5 mark open, save and pipe
      // failures, which the WIFSIGNALED assertion then reports.
      auto conn = store::open_file_db(file);
      if (!conn) _exit(3);
      qiron_lib::AppDb db(std::move(conn).value());
      // Starting at next_gen keeps generations rising across rounds, so no generation is ever
      // written twice.
      for (int64_t gen = next_gen;; ++gen) {
        const std::string list = make_list(gen);
        auto r = store::trades_replace_all(db, list);
        if (!r) _exit(4);
        // The write happens only after trades_replace_all returned success, so an acknowledged gen
        // is a committed save.
        if (write(fds[1], &gen, sizeof gen) != sizeof gen) _exit(5);
      }
    }
    // The parent closes its write end so that read returns end-of-file once the child is dead.
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 2500)(rng)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A status that is not a signal means the child stopped on its own, by one of its exit codes.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process failed by itself, status " << status;
    // acked stays -1 when no save finished this round. The loop drains every acknowledgment, and
    // the last one wins.
    int64_t acked = -1, gen = 0;
    while (read(fds[0], &gen, sizeof gen) == sizeof gen) acked = gen;
    close(fds[0]);
    any_ack = any_ack || acked >= 0;

    const Seen seen = inspect(file);
    EXPECT_EQ(seen.problem, "") << "round " << round << ", last acknowledged save " << acked;
    // Without an acknowledgment this round, next_gen - 1 is the newest list the table may already
    // hold from earlier rounds.
    const int64_t last = acked >= 0 ? acked : next_gen - 1;
    // An empty table is allowed only while no save in any round has been acknowledged.
    if (seen.gen == -1) {
      EXPECT_FALSE(any_ack) << "round " << round << ": empty table after acknowledged save " << acked;
    } else {
      EXPECT_TRUE(seen.gen == last || seen.gen == last + 1)
          << "round " << round << ": table holds save " << seen.gen << ", last acknowledged " << last;
    }
    // The next child continues past both the acknowledged and the found generation. With 5
    // acknowledged and 6 found, the next round starts at 7.
    next_gen = std::max(seen.gen, last) + 1;
  }
  // If every kill came before the first commit, the rounds tested nothing.
  EXPECT_TRUE(any_ack) << "no save finished in any round; the kill points were all too early";
}

// Runs `body` in a child with a private mount namespace and a tmpfs of
// `size` mounted on `dir`. The child's verdict comes back as text; 77 as the
// exit code means mounting is not permitted here.
struct ChildVerdict {
  // skipped is set on exit code 77. failure holds the body's returned text or a death report, and
  // skip_reason holds the child's error text.
  bool skipped = false;
  std::string failure;
  std::string skip_reason;
};

template <class Body>
ChildVerdict in_small_tmpfs(const std::filesystem::path& dir, const char* size, Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "pipe failed", ""};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto say = [&](const std::string& text) { (void)!write(fds[1], text.data(), text.size()); };
    if (unshare(CLONE_NEWNS) != 0) {
      say(std::string("unshare(CLONE_NEWNS): ") + strerror(errno));
      _exit(77);
    }
    // MS_REC | MS_PRIVATE on "/" keeps the tmpfs mount from propagating back into the parent's
    // namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      say(std::string("mount tmpfs: ") + strerror(errno));
      _exit(77);
    }
    say(body());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Exit code 77 is the skip signal, and the text carries the reason.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {true, "", text};
  // A crash or any other nonzero exit becomes a failure with the raw status and whatever text
  // arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, "child died: status " + std::to_string(status) + " " + text, ""};
  return {false, text, ""};
}

// Runs on a 3m tmpfs. A two-trade list fits, but make_list(1), 24,000 objects, cannot. That save
// must fail with an error that starts with "trade" and mentions "full", leave the earlier list
// readable, and still let later small saves succeed.
TEST(TradesReliability, DiskFullFailsTheSaveAndKeepsThePreviousList) {
  TempDir dir;
  auto verdict = in_small_tmpfs(dir.path(), "3m", [&]() -> std::string {
    const auto file = dir.path() / "qiron-data.sqlite3";
    auto conn = store::open_file_db(file);
    if (!conn) return "open: " + conn.error();
    std::string before, problems;
    {
      qiron_lib::AppDb db(std::move(conn).value());
      auto small = store::trades_replace_all(db, make_list(0).substr(0, 0) + "[{\"id\":\"a\",\"n\":1},{\"id\":\"b\",\"n\":2}]");
      if (!small) return "first save: " + small.error();
      auto read = store::trades_get_all(db);
      if (!read) return "first read: " + read.error();
      before = *read;
      auto big = store::trades_replace_all(db, make_list(1));  // several MB: more than the disk holds
      if (big) return "the save that cannot fit reported success";
      // rfind with position 0 is a prefix test.
      if (big.error().rfind("trade", 0) != 0) problems += "unexpected error text: " + big.error() + "; ";
      if (big.error().find("full") == std::string::npos) problems += "error does not say the disk is full: " + big.error() + "; ";
      auto after = store::trades_get_all(db);
      if (!after) problems += "read after: " + after.error() + "; ";
      else if (*after != before) problems += "list changed in the same process; ";
      // A later save that fits still works.
      auto again = store::trades_replace_all(db, "[{\"id\":\"c\"}]");
      if (!again) problems += "save after the failure: " + again.error() + "; ";
      // The restore puts the two-trade list back, so the final file check compares against it; the
      // "c" save only shows that the store recovers.
      auto restore = store::trades_replace_all(db, before);
      if (!restore) problems += "restore: " + restore.error() + "; ";
    }
    sqlite3* raw = nullptr;
    // A separate connection sees only what was committed to the file.
    sqlite3_open(file.c_str(), &raw);
    auto check = query_rows(raw, "PRAGMA integrity_check");
    auto rows = query_rows(raw, "SELECT payload FROM trades ORDER BY id");
    sqlite3_close(raw);
    if (check != std::vector<Row>{{"ok"}}) problems += "integrity_check failed; ";
    // Ordered by id the rows are a then b, and each payload is in the canonical form the store
    // writes.
    if (rows != std::vector<Row>{{"{\"id\":\"a\",\"n\":1}"}, {"{\"id\":\"b\",\"n\":2}"}}) problems += "file does not hold the list; ";
    return problems;
  });
  // Skips rather than fails where mount namespaces or mounting are not permitted.
  if (verdict.skipped) GTEST_SKIP() << "cannot mount a small tmpfs here (" << verdict.skip_reason << "); run as root with mount namespaces";
  EXPECT_EQ(verdict.failure, "");
}

// A child holds the write lock with BEGIN IMMEDIATE and an uncommitted kv insert. Each write
// command must wait at least 4.5 s, then fail with "database is locked" and leave both trades and
// kv as they were.
TEST(TradesReliability, AnotherWriterMakesTheCommandWaitThenFailWithNothingChanged) {
  qiron_test::TradeStore s;
  ASSERT_TRUE(s.call("qiron_trades_replace_all", qiron_test::json_arg(R"([{"id":"keep"}])")).ok);
  ASSERT_TRUE(s.call("qiron_db_set", R"({"key":"k","value":"before"})").ok);
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(s.file().c_str(), &raw) != SQLITE_OK) _exit(3);
    // The insert is never committed; the child rolls it back on release, so kv never gains the
    // 'other' row.
    if (sqlite3_exec(raw, "BEGIN IMMEDIATE; INSERT INTO kv VALUES('other', 'x', 1);", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(4);
    char c = 'L';
    (void)!write(locked[1], &c, 1);
    (void)!read(release[0], &c, 1);
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    _exit(0);
  }
  char c;
  // Blocks until the child holds the lock, so no call can run before the lock is taken.
  ASSERT_EQ(read(locked[0], &c, 1), 1);

  struct Case {
    const char* command;
    std::string args;
    const char* error;
  };
  const Case cases[] = {
      {"qiron_trades_replace_all", qiron_test::json_arg(R"([{"id":"new"}])"), "trades clear: database is locked"},
      {"qiron_db_set_batch", R"({"entries":[["k","after"]]})", "sqlite batch set: database is locked"},
  };
  for (const auto& k : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = s.call(k.command, k.args);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(r.ok) << k.command;
    EXPECT_EQ(r.payload, k.error) << k.command;
    // This is only a lower bound: it shows the command waited instead of failing at once.
    EXPECT_GE(waited, std::chrono::milliseconds(4500)) << k.command << " gave up before the busy time-out";
  }
  // Releases the child, which rolls back and exits; waitpid then checks that it exited with 0.
  c = 'R';
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Neither failed command left a trace, and the child's rollback left no 'other' row in kv.
  EXPECT_EQ(s.query("SELECT payload FROM trades"), std::vector<Row>{{"{\"id\":\"keep\"}"}});
  EXPECT_EQ(s.query("SELECT key, value FROM kv"), (std::vector<Row>{{"k", "before"}}));
  // Once the other writer is gone the same call goes through.
  EXPECT_EQ(s.call("qiron_trades_replace_all", qiron_test::json_arg(R"([{"id":"new"}])")).payload, "1");
}

}  // namespace
