// How the store comes up on a journal file it cannot fully use, on real
// files: a broken file or folder gives the in-memory stand-in and leaves
// the file as it was; a file or folder that takes no writes is opened
// read-only, its journal readable and every write refused; the ping and
// the status command tell the page which of the three it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/store/database.h"
#include "lib/store/sqlite.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace qiron_test {
namespace {

namespace fs = std::filesystem;
using namespace qiron_lib::store;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The data folder under a temporary APPDATA, with the journal's path.
struct DataFolder {
  TempDir tmp;
  ScopedEnv appdata{"APPDATA", tmp.path().string()};
  fs::path dir = tmp.path() / "QIRON";
  fs::path file = dir / "qiron-data.sqlite3";
  DataFolder() { fs::create_directories(dir); }
};

// A journal with one key and one trade, closed cleanly (its log folded in).
std::string make_journal(const fs::path& file) {
  {
    auto db = open_file_db(file);
    EXPECT_TRUE(db.ok()) << (db ? "" : db.error());
    if (!db) return {};
    EXPECT_TRUE(exec(db->get(),
                     "INSERT INTO kv VALUES('accounts', '[{\"id\":\"a1\"}]', 1);"
                     "INSERT INTO trades(id, account_id, payload, updated_at) VALUES('t1', 'a1', '{\"id\":\"t1\"}', 1);")
                    .ok());
  }
  return read_file(file);
}

// Marks a path unchangeable (even for root) until the guard ends; the
// tests that need it are skipped where the file system cannot.
class Immutable {
 public:
  explicit Immutable(fs::path path) : path_(std::move(path)) {
    on_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~Immutable() {
    if (on_) (void)std::system(("chattr -i '" + path_.string() + "'").c_str());
  }
  bool on() const { return on_; }

 private:
  fs::path path_;
  bool on_ = false;
};

std::shared_ptr<qiron_lib::AppDb> app_db(PreparedDb& prepared) {
  return std::make_shared<qiron_lib::AppDb>(std::move(prepared.conn), prepared.outcome);
}

TEST(StoreOutcome, BrokenJournalsGiveTheStandInAndStayAsTheyWere) {
  std::mt19937 rng(13);
  std::string noise(8192, '\0');
  for (auto& c : noise) c = static_cast<char>(rng() & 0xFF);
  struct Case {
    std::string what;
    // Lays the journal out; answers the reason expected.
    std::string (*lay)(const DataFolder& f, const std::string& noise);
  };
  const std::vector<Case> cases = {
      {"random bytes",
       [](const DataFolder& f, const std::string& bytes) {
         write_file(f.file, bytes);
         return std::string("sqlite schema: file is not a database");
       }},
      {"a journal cut short",
       [](const DataFolder& f, const std::string&) {
         const std::string whole = make_journal(f.file);
         write_file(f.file, whole.substr(0, whole.size() / 2));
         return std::string("sqlite schema: database disk image is malformed");
       }},
      {"a folder in its place",
       [](const DataFolder& f, const std::string&) {
         fs::create_directories(f.file / "inside");
         return "sqlite open " + f.file.string() + ": unable to open database file";
       }},
  };
  for (const auto& c : cases) {
    DataFolder f;
    const std::string reason = c.lay(f, noise);
    const bool is_file = fs::is_regular_file(f.file);
    const std::string before = is_file ? read_file(f.file) : std::string();
    PreparedDb prepared = prepare_database();
    ASSERT_NE(prepared.conn, nullptr) << c.what;
    EXPECT_EQ(prepared.outcome.mode, StoreMode::kMemory) << c.what;
    EXPECT_EQ(prepared.outcome.reason, reason) << c.what;
    EXPECT_EQ(prepared.outcome.path, f.file.string()) << c.what;
    EXPECT_EQ(prepared.warning, "[QIRON] SQLite open failed (" + reason + "); using in-memory fallback") << c.what;
    if (is_file) {
      EXPECT_TRUE(read_file(f.file) == before) << c.what << ": the file was changed";
    }
  }
}

TEST(StoreOutcome, ADataFolderThatCannotBeMadeNamesNoPath) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  ScopedEnv appdata("APPDATA", (tmp.path() / "file" / "below").string());
  PreparedDb prepared = prepare_database();
  EXPECT_EQ(prepared.outcome.mode, StoreMode::kMemory);
  EXPECT_EQ(prepared.outcome.reason, "Not a directory (os error 20)");
  EXPECT_EQ(prepared.outcome.path, "");
  const Commands c(app_db(prepared));
  EXPECT_EQ(c.call("qiron_db_status").payload,
            R"j({"mode":"memory","path":null,"reason":"Not a directory (os error 20)"})j");
}

TEST(StoreOutcome, AJournalThatTakesNoWritesIsOpenedReadOnly) {
  struct Case {
    std::string what;
    bool lock_folder;  // else the file itself
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"read-only file", false, "the journal file cannot be written: Operation not permitted (os error 1)"},
      {"read-only folder", true, "the journal's folder cannot be written: Operation not permitted (os error 1)"},
  };
  for (const auto& t : cases) {
    DataFolder f;
    const std::string before = make_journal(f.file);
    Immutable lock(t.lock_folder ? f.dir : f.file);
    if (!lock.on()) GTEST_SKIP() << "chattr +i does not work here";
    PreparedDb prepared = prepare_database();
    ASSERT_NE(prepared.conn, nullptr) << t.what;
    EXPECT_TRUE(prepared.file_backed) << t.what;
    EXPECT_EQ(prepared.outcome.mode, StoreMode::kReadOnly) << t.what;
    EXPECT_EQ(prepared.outcome.reason, t.reason) << t.what;
    EXPECT_EQ(prepared.warning, "[QIRON] SQLite file is read-only (" + t.reason + "); nothing can be saved")
        << t.what;
    const Commands c(app_db(prepared));
    EXPECT_EQ(c.call("qiron_db_ping").payload, js("ok|" + f.file.string())) << t.what;
    EXPECT_EQ(c.call("qiron_db_status").payload,
              R"({"mode":"readOnly","path":)" + js(f.file.string()) + R"(,"reason":)" + js(t.reason) + "}")
        << t.what;
    // The journal reads as stored; no write gets through, and none says it did.
    EXPECT_EQ(c.call("qiron_db_get", R"({"key":"accounts"})").payload, js(R"([{"id":"a1"}])")) << t.what;
    EXPECT_EQ(c.call("qiron_trades_count").payload, "1") << t.what;
    const Outcome set = c.call("qiron_db_set", R"({"key":"k","value":"v"})");
    EXPECT_FALSE(set.ok) << t.what;
    EXPECT_EQ(set.payload, "sqlite set: attempt to write a readonly database") << t.what;
    const Outcome trades = c.call("qiron_trades_replace_all", R"({"json":"[]"})");
    EXPECT_FALSE(trades.ok) << t.what;
    EXPECT_EQ(c.call("qiron_trades_count").payload, "1") << t.what;
    EXPECT_TRUE(read_file(f.file) == before) << t.what << ": the file was changed";
  }
}

TEST(StoreOutcome, AReadOnlyFolderWithChangesLeftInTheLogSaysTheyAreNotShown) {
  // A run that ended without folding its log in: the second trade lives
  // only in the log, beside the file, with no index file left.
  DataFolder src;
  auto writer = open_file_db(src.file);
  ASSERT_TRUE(writer.ok()) << writer.error();
  ASSERT_TRUE(exec(writer->get(),
                   "INSERT INTO trades(id, account_id, payload, updated_at) VALUES('t1', 'a1', '{}', 1);"
                   "PRAGMA wal_checkpoint(TRUNCATE);"
                   "PRAGMA wal_autocheckpoint=0;"
                   "INSERT INTO trades(id, account_id, payload, updated_at) VALUES('t2', 'a1', '{}', 1);")
                  .ok());
  DataFolder f;
  fs::copy_file(src.file, f.file);
  fs::copy_file(src.dir / "qiron-data.sqlite3-wal", f.dir / "qiron-data.sqlite3-wal");
  ASSERT_GT(fs::file_size(f.dir / "qiron-data.sqlite3-wal"), 0u);
  Immutable lock(f.dir);
  if (!lock.on()) GTEST_SKIP() << "chattr +i does not work here";
  PreparedDb prepared = prepare_database();
  EXPECT_EQ(prepared.outcome.mode, StoreMode::kReadOnly);
  EXPECT_EQ(prepared.outcome.reason,
            "the journal's folder cannot be written: Operation not permitted (os error 1); "
            "the latest changes, still in the journal's log, cannot be shown");
  const Commands c(app_db(prepared));
  EXPECT_EQ(c.call("qiron_trades_count").payload, "1");
}

// A small file system of its own mounted on a folder until the guard
// ends; skipped where the process may not mount.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    on_ = std::system(("mount -t tmpfs -o size=512k tmpfs '" + at_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (on_) (void)std::system(("umount '" + at_.string() + "'").c_str());
  }
  bool on() const { return on_; }
  // Writes a filler until the disk takes no more.
  void fill() const {
    std::ofstream out(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

 private:
  fs::path at_;
  bool on_ = false;
};

TEST(StoreOutcome, AFullDiskAtStartOpensTheJournalReadOnly) {
  DataFolder f;
  SmallDisk disk(f.dir);
  if (!disk.on()) GTEST_SKIP() << "a small file system cannot be mounted here";
  const std::string before = make_journal(f.file);
  disk.fill();
  PreparedDb prepared = prepare_database();
  ASSERT_NE(prepared.conn, nullptr);
  EXPECT_EQ(prepared.outcome.mode, StoreMode::kReadOnly) << prepared.warning;
  EXPECT_NE(prepared.outcome.reason.find("full"), std::string::npos) << prepared.outcome.reason;
  const Commands c(app_db(prepared));
  EXPECT_EQ(c.call("qiron_trades_count").payload, "1");
  EXPECT_FALSE(c.call("qiron_db_set", R"({"key":"k","value":"v"})").ok);
  // Room again later changes nothing for this run: the outcome holds.
  fs::remove(f.dir / "filler");
  EXPECT_FALSE(c.call("qiron_db_set", R"({"key":"k","value":"v"})").ok);
  EXPECT_TRUE(read_file(f.file) == before);
}

TEST(StoreOutcome, TheFileInFullUseSaysSo) {
  DataFolder f;
  PreparedDb prepared = prepare_database();
  EXPECT_EQ(prepared.outcome.mode, StoreMode::kFile);
  EXPECT_EQ(prepared.outcome.reason, "");
  EXPECT_EQ(prepared.warning, "");
  const Commands c(app_db(prepared));
  EXPECT_EQ(c.call("qiron_db_ping").payload, js("ok|" + f.file.string()));
  EXPECT_EQ(c.call("qiron_db_status").payload,
            R"({"mode":"file","path":)" + js(f.file.string()) + R"(,"reason":null})");
  EXPECT_TRUE(c.call("qiron_db_set", R"({"key":"k","value":"v"})").ok);
}

TEST(StoreOutcome, ThePingOfTheStandInNamesNoFile) {
  DataFolder f;
  StoreOutcome outcome{StoreMode::kMemory, f.file.string(), "sqlite schema: file is not a database"};
  const Commands c(std::make_shared<qiron_lib::AppDb>(open_memory_db(), outcome));
  EXPECT_EQ(c.call("qiron_db_ping").payload, js("ok|:memory:"));
  // Saves on the stand-in work for the session, and the status says they
  // will not last.
  EXPECT_TRUE(c.call("qiron_db_set", R"({"key":"k","value":"v"})").ok);
  EXPECT_EQ(c.call("qiron_db_status").payload,
            R"({"mode":"memory","path":)" + js(f.file.string()) +
                R"(,"reason":"sqlite schema: file is not a database"})");
}

}  // namespace
}  // namespace qiron_test
