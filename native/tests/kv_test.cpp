// The key-value commands and the ping on a real SQLite store: key and value
// rules at their byte boundaries, the reserved key, byte-exact values, write
// times, key order, the ping's path and the poisoned lock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/store/database.h"
#include "lib/store/kv.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace qiron_test {
namespace {

namespace fs = std::filesystem;
using qiron_lib::store::db_get;
using qiron_lib::store::db_set;

// Builds keys and values of an exact byte length out of multi-byte characters, for example 85
// copies of a three-byte character, which make 255 bytes.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Builds the argument object, passing each string through js.
std::string get_args(const std::string& key) { return "{\"key\":" + js(key) + "}"; }
std::string set_args(const std::string& key, const std::string& value) {
  return "{\"key\":" + js(key) + ",\"value\":" + js(value) + "}";
}

// Wall-clock milliseconds since the epoch, the scale on which the tests compare updated_at.
int64_t clock_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Each test gets its own temporary folder as APPDATA and a command set on a file database inside
// it. Members are built in declaration order, so home_ exists before appdata_ and c_ read its
// path.
class Kv : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv appdata_{"APPDATA", home_.path().string()};
  Commands c_{file_db(home_.path() / "store.sqlite3")};
};

// The limit is 256 bytes, not characters: 85×3+1 = 256 and 64×4 = 256 pass, while 86×3 = 258
// fails. An empty key fails too, and both set and get refuse a bad key with "invalid key".
TEST_F(Kv, KeyLengthIsCountedInBytes) {
  struct Case {
    std::string what, key;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"1 byte", "k", true},
      {"256 bytes", std::string(256, 'k'), true},
      {"85 three-byte chars + 1 byte (256 bytes)", repeat("\u20ac", 85) + "x", true},
      {"64 four-byte chars (256 bytes)", repeat("\U0001F600", 64), true},
      {"257 bytes", std::string(257, 'k'), false},
      {"86 three-byte chars (258 bytes)", repeat("\u20ac", 86), false},
      {"empty", "", false},
  };
  for (const auto& t : cases) {
    const Outcome set = c_.call("qiron_db_set", set_args(t.key, "v:" + t.what));
    const Outcome get = c_.call("qiron_db_get", get_args(t.key));
    if (t.valid) {
      EXPECT_TRUE(set.ok) << t.what << ": " << set.payload;
      EXPECT_EQ(set.payload, "null") << t.what;
      EXPECT_EQ(get.payload, js("v:" + t.what)) << t.what;
    } else {
      EXPECT_FALSE(set.ok) << t.what;
      EXPECT_EQ(set.payload, "invalid key") << t.what;
      EXPECT_FALSE(get.ok) << t.what;
      EXPECT_EQ(get.payload, "invalid key") << t.what;
    }
  }
  // Only the four valid keys wrote rows; the refused sets wrote nothing.
  EXPECT_EQ(kv_rows(c_.db()).size(), 4u);
}

// Remove refuses only the empty key. Keys of 300 and 257 bytes, which set would refuse, and an
// absent key all answer null, and the stored rows stay as they were.
TEST_F(Kv, RemoveRefusesOnlyTheEmptyKey) {
  ASSERT_TRUE(c_.call("qiron_db_set", set_args("keep", "1")).ok);
  const auto before = kv_rows(c_.db());
  const Outcome empty = c_.call("qiron_db_remove", get_args(""));
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.payload, "invalid key");
  for (const std::string& key : {std::string(300, 'r'), std::string(257, 'k'), std::string("absent")}) {
    const Outcome o = c_.call("qiron_db_remove", get_args(key));
    EXPECT_TRUE(o.ok) << key.size() << " bytes: " << o.payload;
    EXPECT_EQ(o.payload, "null");
  }
  EXPECT_EQ(kv_rows(c_.db()), before);
}

TEST_F(Kv, ValueLimitIsThirtyTwoMebibytesOfUtf8) {
  // 32 MiB is 32 × 1,048,576 = 33,554,432 bytes.
  constexpr std::size_t kLimit = 33'554'432;
  const std::string at_limit(kLimit, 'v');
  // Calls db_set and db_get directly rather than through the command layer, so no 32 MiB JSON text
  // is built.
  ASSERT_TRUE(db_set(c_.db(), "big", at_limit).ok());
  auto back = db_get(c_.db(), "big");
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(back->value().size(), kLimit);
  EXPECT_TRUE(back->value() == at_limit);

  struct Case {
    std::string what, value;
  };
  const std::vector<Case> refused = {
      {"one byte over", std::string(kLimit + 1, 'w')},
      {"16,777,217 two-byte chars", repeat("\u00e9", 16'777'217)},
  };
  for (const auto& t : refused) {
    auto st = db_set(c_.db(), "big", t.value);
    EXPECT_FALSE(st.ok()) << t.what;
    if (!st.ok()) {
      EXPECT_EQ(st.error(), "value too large") << t.what;
    }
  }
  // The refused writes left the stored value alone.
  auto still = db_get(c_.db(), "big");
  ASSERT_TRUE(still.ok() && still->has_value());
  EXPECT_TRUE(still->value() == at_limit);
}

// Setting the exact key "trades" is refused with a pointer to the trade command, and kv stays
// empty even though the trades table has a row.
TEST_F(Kv, TradesIsReservedForWritesOnly) {
  exec_sql(c_.db(), "INSERT INTO trades(id, payload, updated_at) VALUES('t1', '{}', 1)");
  const Outcome refused = c_.call("qiron_db_set", set_args("trades", "[]"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "use qiron_trades_replace_all for trades");
  EXPECT_TRUE(kv_rows(c_.db()).empty());

  // Only the exact lowercase "trades" is reserved; other cases, padded spaces, a shorter name and
  // a longer one are ordinary keys.
  for (const std::string key : {"Trades", "trades ", " trades", "TRADES", "trade", "tradess"}) {
    const Outcome o = c_.call("qiron_db_set", set_args(key, "ordinary"));
    EXPECT_TRUE(o.ok) << "[" << key << "] " << o.payload;
    EXPECT_EQ(c_.call("qiron_db_get", get_args(key)).payload, js("ordinary")) << "[" << key << "]";
  }
  // get reads kv only, so "trades" is null here although the trades table has a row.
  EXPECT_EQ(c_.call("qiron_db_get", get_args("trades")).payload, "null");

  // A kv row of that key (written by an older layout) is readable and
  // removable, and removing it never touches the trade table.
  exec_sql(c_.db(), "INSERT INTO kv(key, value, updated_at) VALUES('trades', '[1]', 5)");
  EXPECT_EQ(c_.call("qiron_db_get", get_args("trades")).payload, js("[1]"));
  EXPECT_EQ(c_.call("qiron_db_remove", get_args("trades")).payload, "null");
  EXPECT_EQ(c_.call("qiron_db_get", get_args("trades")).payload, "null");
  EXPECT_EQ(query_int(c_.db(), "SELECT count(*) FROM trades"), 1);
  // The six variants are the only kv rows left, since the old "trades" row was removed.
  EXPECT_EQ(kv_rows(c_.db()).size(), 6u);
}

TEST_F(Kv, ValuesComeBackByteForByte) {
  // The values include a NUL kept by the explicit length 10, control characters, a line-separator
  // character and the empty string. The checks below require each value to be stored and returned
  // exactly, with no parsing or trimming.
  const std::vector<std::string> values = {
      "   leading spaces",
      "trailing spaces   ",
      "{ \"a\" : [ 1,\n  2 ],\t\"b\" : null }\n",
      "{not json",
      "\"quoted\"",
      "line\r\nbreaks and \\ back\\slashes",
      std::string("nul\0inside", 10),
      "\u0001\u001f control",
      "\u0641\u0627\u0631\u0633\u06cc \U0001F600 \u2028",
      "",
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(c_.call("qiron_db_set", set_args(key, values[i])).ok) << i;
    EXPECT_EQ(c_.call("qiron_db_get", get_args(key)).payload, js(values[i])) << i;
  }
  const auto rows = kv_rows(c_.db());
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(rows[i].value, values[i]) << rows[i].key;  // keys k0..k9 sort as written
  }
}

TEST_F(Kv, EmptyValueIsNotNull) {
  ASSERT_TRUE(c_.call("qiron_db_set", set_args("e", "")).ok);
  // An empty value comes back as "" rather than null; only after remove does get answer null.
  EXPECT_EQ(c_.call("qiron_db_get", get_args("e")).payload, "\"\"");
  ASSERT_TRUE(c_.call("qiron_db_remove", get_args("e")).ok);
  EXPECT_EQ(c_.call("qiron_db_get", get_args("e")).payload, "null");
}

TEST_F(Kv, OverwriteKeepsOneRowWithTheSecondWriteTime) {
  const int64_t t0 = clock_millis();
  ASSERT_TRUE(c_.call("qiron_db_set", set_args("k", "first")).ok);
  const auto first = kv_rows(c_.db());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GE(first[0].updated_at, t0);
  // Let the clock move on so that the two write times differ.
  while (clock_millis() <= first[0].updated_at + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int64_t t1 = clock_millis();
  ASSERT_TRUE(c_.call("qiron_db_set", set_args("k", "second")).ok);
  const int64_t t2 = clock_millis();
  const auto rows = kv_rows(c_.db());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value, "second");
  // A time between t1 and t2 proves the row took the second write's time rather than keeping the
  // first.
  EXPECT_GE(rows[0].updated_at, t1);
  EXPECT_LE(rows[0].updated_at, t2);
  EXPECT_GT(rows[0].updated_at, first[0].updated_at);
  EXPECT_EQ(c_.call("qiron_db_get", get_args("k")).payload, js("second"));
}

TEST_F(Kv, KeysAreListedInByteOrder) {
  EXPECT_EQ(c_.call("qiron_db_keys").payload, "[]");
  // Byte order puts uppercase (0x41 to 0x5A) before '_' (0x5F), and '_' before lowercase;
  // "__schema_version" is an ordinary key that sorts before "_x". The two-byte character's lead
  // byte is above every ASCII byte, so it comes last.
  for (const std::string key : {"b", "A", "_x", "a", "accounts", "__schema_version", "Zulu", "\u00e9"}) {
    ASSERT_TRUE(c_.call("qiron_db_set", set_args(key, "1")).ok) << key;
  }
  EXPECT_EQ(c_.call("qiron_db_keys").payload,
            "[\"A\",\"Zulu\",\"__schema_version\",\"_x\",\"a\",\"accounts\",\"b\",\"\u00e9\"]");
}

TEST_F(Kv, EngineFailuresCarryTheirContext) {
  // A stored value or key that is not text, as another writer could leave.
  exec_sql(c_.db(), "INSERT INTO kv(key, value, updated_at) VALUES('blob', X'41', 0)");
  // The value was stored as a blob; get fails with a message that starts with "sqlite get: ".
  const Outcome blob = c_.call("qiron_db_get", get_args("blob"));
  EXPECT_FALSE(blob.ok);
  EXPECT_EQ(blob.payload.rfind("sqlite get: ", 0), 0u) << blob.payload;
  exec_sql(c_.db(), "UPDATE kv SET key = X'42' WHERE key = 'blob'");
  const Outcome key_row = c_.call("qiron_db_keys");
  EXPECT_FALSE(key_row.ok);
  EXPECT_EQ(key_row.payload.rfind("sqlite key row: ", 0), 0u) << key_row.payload;

  // With kv gone, each command's error is its operation name followed by the engine's own message.
  exec_sql(c_.db(), "DROP TABLE kv");
  struct Case {
    std::string command, args, text;
  };
  const std::vector<Case> cases = {
      {"qiron_db_get", get_args("k"), "sqlite get: no such table: kv"},
      {"qiron_db_set", set_args("k", "v"), "sqlite set: no such table: kv"},
      {"qiron_db_remove", get_args("k"), "sqlite remove: no such table: kv"},
      {"qiron_db_keys", "{}", "sqlite keys: no such table: kv"},
  };
  for (const auto& t : cases) {
    const Outcome o = c_.call(t.command, t.args);
    EXPECT_FALSE(o.ok) << t.command;
    EXPECT_EQ(o.payload, t.text) << t.command;
  }
  // The ping does not read kv.
  EXPECT_TRUE(c_.call("qiron_db_ping").ok);
}

// The ping reports "ok|" followed by the file path under APPDATA/QIRON, not the store.sqlite3 file
// that c_ opened, and it makes the folder again after it is removed.
TEST_F(Kv, PingNamesTheDatabaseFileAndRecreatesItsFolder) {
  const fs::path dir = home_.path() / "QIRON";
  const std::string expected = js("ok|" + (dir / "qiron-data.sqlite3").string());
  EXPECT_EQ(c_.call("qiron_db_ping").payload, expected);
  ASSERT_TRUE(fs::is_directory(dir));
  fs::remove_all(dir);
  EXPECT_EQ(c_.call("qiron_db_ping").payload, expected);
  EXPECT_TRUE(fs::is_directory(dir));

  // A folder that cannot be created: the answer is "ok|" alone.
  const fs::path file = home_.path() / "plain-file";
  std::ofstream(file) << "x";
  // APPDATA now points below a plain file, so the folder can't be made; the ping still succeeds
  // but reports no path.
  ScopedEnv blocked("APPDATA", (file / "below").string());
  const Outcome o = c_.call("qiron_db_ping");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.payload, "\"ok|\"");
}

// An exception thrown while a guard from lock_db is alive poisons the lock. From then on every
// store command fails with "sqlite lock poisoned", and the second round shows this lasts. Argument
// checks run first and still report their own errors, and each call must send exactly one reply.
TEST_F(Kv, PoisonedLockRefusesEveryStoreCommandForGood) {
  ASSERT_TRUE(c_.call("qiron_db_set", set_args("k", "v")).ok);
  try {
    auto guard = qiron_lib::lock_db(c_.db());
    ASSERT_TRUE(guard.ok());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (int round = 0; round < 2; ++round) {
    auto again = qiron_lib::lock_db(c_.db());
    EXPECT_FALSE(again.ok());
    if (!again) {
      EXPECT_EQ(again.error(), "sqlite lock poisoned");
    }
    struct Case {
      std::string command, args, text;
    };
    const std::vector<Case> cases = {
        {"qiron_db_ping", "{}", "sqlite lock poisoned"},
        {"qiron_db_get", get_args("k"), "sqlite lock poisoned"},
        {"qiron_db_set", set_args("k", "w"), "sqlite lock poisoned"},
        {"qiron_db_remove", get_args("k"), "sqlite lock poisoned"},
        {"qiron_db_keys", "{}", "sqlite lock poisoned"},
        // Argument rules run before the lock.
        {"qiron_db_get", get_args(""), "invalid key"},
        {"qiron_db_set", set_args("trades", "[]"), "use qiron_trades_replace_all for trades"},
    };
    for (const auto& t : cases) {
      const Outcome o = c_.call(t.command, t.args);
      EXPECT_TRUE(o.handled && o.replies == 1 && !o.ok) << round << " " << t.command;
      EXPECT_EQ(o.payload, t.text) << round << " " << t.command;
    }
  }
}

// Guards that go out of scope normally, including after being moved, leave the lock usable for the
// next round and for the ping.
TEST_F(Kv, AGuardReleasedNormallyDoesNotPoison) {
  for (int i = 0; i < 3; ++i) {
    auto guard = qiron_lib::lock_db(c_.db());
    ASSERT_TRUE(guard.ok()) << i;
    auto moved = std::move(guard).value();  // the lock travels with the guard
    EXPECT_NE(moved.conn(), nullptr);
  }
  EXPECT_TRUE(c_.call("qiron_db_ping").ok);
}

}  // namespace
}  // namespace qiron_test
