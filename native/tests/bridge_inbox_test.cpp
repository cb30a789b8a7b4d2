// The inbox commands against real folders and files under a temporary
// APPDATA, called through the real dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/bridge/inbox.h"
#include "lib/bridge/paths.h"
#include "support/bridge_fixture.h"

namespace {

namespace fs = std::filesystem;
using qiron_test::AppDataFixture;
using qiron_test::call_command;
using qiron_test::json_string;
using qiron_test::write_file;

// Inserts the name unescaped, so it is only used with names that need no JSON escaping.
std::string name_args(const std::string& name) { return "{\"name\":\"" + name + "\"}"; }

// Sets both access and modification time on the path itself, without following a link.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Rules shown here: the name must end in lowercase ".jsonl" and may not contain "..". Separators,
// spaces, colons, non-ASCII bytes and NUL are refused. The limit is 160 bytes in all, and ".jsonl"
// on its own is accepted.
TEST(InboxNameRule, Table) {
  const std::string n154(154, 'a');  // + ".jsonl" = 160 bytes
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"MT5_12345678.jsonl", true},
      {"MT4_9.alive.jsonl", true},
      {"MT5_12345678.open.jsonl", true},
      {"closed-trades.jsonl", true},
      {".jsonl", true},
      {"jsonl", false},
      {"a.JSONL", false},
      {"a..jsonl", false},
      {"a/b.jsonl", false},
      {"a b.jsonl", false},
      {"a\\b.jsonl", false},
      {"C:a.jsonl", false},
      {"caf\xC3\xA9.jsonl", false},
      {"a.jsonl ", false},
      {" a.jsonl", false},
      {n154 + ".jsonl", true},
      {n154 + "a.jsonl", false},
      {"a.jsonl.bak", false},
      {std::string("a\0.jsonl", 8), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qiron_lib::bridge::is_valid_inbox_file_name(c.name), c.valid) << "name: " << c.name;
  }
}

TEST(InboxPath, BuiltFromAppdata) {
  AppDataFixture env;
  const auto r = call_command("qiron_mt_ea_inbox_path");
  ASSERT_TRUE(r.handled && r.ok) << r.payload;
  // The inbox file lies under APPDATA at
  // MetaQuotes/Terminal/Common/Files/QIRON/closed-trades.jsonl.
  EXPECT_EQ(json_string(r.payload), (env.inbox() / "closed-trades.jsonl").string());

  // A trailing separator is not doubled; an empty value joins nothing.
  {
    qiron_test::ScopedEnv slash("APPDATA", "/x/");
    EXPECT_EQ(json_string(call_command("qiron_mt_ea_inbox_path").payload),
              "/x/MetaQuotes/Terminal/Common/Files/QIRON/closed-trades.jsonl");
  }
  qiron_test::ScopedEnv empty("APPDATA", "");
  EXPECT_EQ(json_string(call_command("qiron_mt_ea_inbox_path").payload),
            "MetaQuotes/Terminal/Common/Files/QIRON/closed-trades.jsonl");
}

TEST(InboxCommands, AppdataUnset) {
  qiron_test::ScopedEnv unset("APPDATA", std::nullopt);
  const std::string expected = "APPDATA: environment variable not found";
  const struct {
    const char* command;
    std::string args;
    std::string error;
  } cases[] = {
      {"qiron_mt_ea_inbox_path", "{}", expected},
      {"qiron_mt_ea_inbox_read", "{}", expected},
      {"qiron_mt_ea_inbox_list", "{}", expected},
      {"qiron_mt_ea_inbox_read_file", name_args("MT5_1.jsonl"), expected},
      {"qiron_mt_ea_inbox_read_file", name_args("bad name.jsonl"), "invalid inbox file name"},
  };
  for (const auto& c : cases) {
    const auto r = call_command(c.command, c.args);
    EXPECT_TRUE(r.handled);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    EXPECT_EQ(r.payload, c.error) << c.command << " " << c.args;
  }
}

TEST(InboxCommands, AppdataNotUnicode) {
  qiron_test::ScopedEnv bad("APPDATA", std::string("/tmp/a\xFF" "b\"c"));
  const auto r = call_command("qiron_mt_ea_inbox_list");
  EXPECT_FALSE(r.ok);
  // The value is shown escaped: the byte that is no UTF-8 becomes \xFF and the quote becomes \".
  EXPECT_EQ(r.payload, "APPDATA: environment variable was not valid unicode: \"/tmp/a\\xFFb\\\"c\"");
}

// A missing folder is not an error: the list comes back empty and both reads return empty text. An
// existing empty folder answers the same way.
TEST(InboxCommands, NoQironFolderYet) {
  AppDataFixture env;
  const struct {
    const char* command;
    std::string args;
    std::string reply;
  } cases[] = {
      {"qiron_mt_ea_inbox_list", "{}", "[]"},
      {"qiron_mt_ea_inbox_read", "{}", "\"\""},
      {"qiron_mt_ea_inbox_read_file", name_args("MT5_1.jsonl"), "\"\""},
  };
  for (const auto& c : cases) {
    const auto r = call_command(c.command, c.args);
    EXPECT_TRUE(r.ok) << c.command << ": " << r.payload;
    EXPECT_EQ(r.payload, c.reply) << c.command;
  }
  fs::create_directories(env.inbox());
  EXPECT_EQ(call_command("qiron_mt_ea_inbox_list").payload, "[]");
  EXPECT_EQ(call_command("qiron_mt_ea_inbox_read").payload, "\"\"");
}

TEST(InboxList, KeepsOnlyValidRegularFilesInByteOrder) {
  AppDataFixture env;
  const fs::path in = env.inbox();
  write_file(in / "MT5_1.jsonl", "one\n");
  write_file(in / "MT4_7.alive.jsonl", "{}");
  write_file(in / "mt5_2.jsonl", "");
  write_file(in / "MT5_3.JSONL", "x");
  write_file(in / "a..jsonl", "x");
  write_file(in / "notes.txt", "x");
  write_file(in / "MT5_4 .jsonl", "x");
  fs::create_directories(in / "old.jsonl");
  // 1,700,000,000 s plus 123,987,654 ns gives 1700000000123 ms; the sub-millisecond part is
  // dropped, not rounded.
  set_mtime(in / "MT5_1.jsonl", 1'700'000'000, 123'987'654);
  set_mtime(in / "MT4_7.alive.jsonl", -11'644'473'600, 0);  // file time zero: 1601-01-01
  // 999,999 ns is under one millisecond, so this also reports 0, the same as the time before 1970.
  set_mtime(in / "mt5_2.jsonl", 0, 999'999);

  // An empty argument text is accepted for a command that takes no arguments.
  const auto r = call_command("qiron_mt_ea_inbox_list", "");
  ASSERT_TRUE(r.ok) << r.payload;
  // The list keeps only valid names of regular files. Upper-case extensions, "..", spaces, other
  // suffixes and the directory are all left out.
  EXPECT_EQ(r.payload,
            "[{\"name\":\"MT4_7.alive.jsonl\",\"size\":2,\"modified_ms\":0},"
            "{\"name\":\"MT5_1.jsonl\",\"size\":4,\"modified_ms\":1700000000123},"
            "{\"name\":\"mt5_2.jsonl\",\"size\":0,\"modified_ms\":0}]");
}

TEST(InboxList, SortsByUnsignedBytesPrefixFirst) {
  AppDataFixture env;
  for (const char* n : {"b.jsonl", "MT5_2.open.jsonl", "MT5_2.jsonl", "MT4_9.jsonl", "_.jsonl",
                        "-.jsonl", "Z.jsonl", "0.jsonl"}) {
    write_file(env.inbox() / n, "");
  }
  auto r = qiron_lib::bridge::inbox_list();
  ASSERT_TRUE(r.ok()) << r.error();
  std::string names;
  for (const auto& e : *r) names += e.name + " ";
  // Unsigned byte order: '-' < '0' < 'M' < 'Z' < '_' < 'b'. "MT5_2.jsonl" comes before
  // "MT5_2.open.jsonl" because 'j' < 'o' at the first byte where they differ.
  EXPECT_EQ(names,
            "-.jsonl 0.jsonl MT4_9.jsonl MT5_2.jsonl MT5_2.open.jsonl Z.jsonl _.jsonl b.jsonl ");
}

TEST(InboxList, NameLengthBoundary) {
  AppDataFixture env;
  const std::string n160 = std::string(154, 'a') + ".jsonl";
  const std::string n161 = std::string(155, 'b') + ".jsonl";
  write_file(env.inbox() / n160, "160");
  write_file(env.inbox() / n161, "161");
  const auto r = call_command("qiron_mt_ea_inbox_list");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_NE(r.payload.find("\"" + n160 + "\""), std::string::npos) << r.payload;
  // The 161-byte name is skipped silently in the list but is refused by name in read_file.
  EXPECT_EQ(r.payload.find(n161), std::string::npos) << r.payload;

  EXPECT_EQ(json_string(call_command("qiron_mt_ea_inbox_read_file", name_args(n160)).payload), "160");
  const auto bad = call_command("qiron_mt_ea_inbox_read_file", name_args(n161));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.payload, "invalid inbox file name");
}

// Only a regular file directly inside the inbox is listed or read: a link
// of an inbox name, wherever it leads, carries no bytes into the page.
TEST(InboxReadFile, OnlyRegularFilesAreListedOrRead) {
  AppDataFixture env;
  const fs::path in = env.inbox();
  write_file(env.appdata() / "elsewhere.jsonl", "{\"from\":\"outside\"}\n");
  write_file(in / "MT5_1.jsonl", "{\"ticket\":1}\n");
  fs::create_symlink(env.appdata() / "elsewhere.jsonl", in / "MT5_9.jsonl");
  fs::create_symlink("MT5_1.jsonl", in / "MT5_2.jsonl");  // inside, to a regular file
  fs::create_directory_symlink(env.appdata(), in / "dir.jsonl");
  fs::create_symlink(env.appdata() / "missing", in / "dangling.jsonl");
  ASSERT_EQ(::mkfifo((in / "pipe.jsonl").c_str(), 0600), 0);
  fs::create_directories(in / "old.jsonl");

  const std::string refused = "read EA inbox: not a regular file";
  const struct {
    std::string name;
    bool ok;
    std::string reply;  // the text read, or the error
  } cases[] = {
      {"MT5_1.jsonl", true, "{\"ticket\":1}\n"},
      {"MT5_9.jsonl", false, refused},
      {"MT5_2.jsonl", false, refused},
      {"dir.jsonl", false, refused},
      {"dangling.jsonl", false, refused},
      {"pipe.jsonl", false, refused},
      {"old.jsonl", false, "read EA inbox: Is a directory (os error 21)"},
      {"none.jsonl", true, ""},
  };
  for (const auto& c : cases) {
    const auto r = call_command("qiron_mt_ea_inbox_read_file", name_args(c.name));
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.payload;
    EXPECT_EQ(c.ok ? json_string(r.payload).value_or("<no string>") : r.payload, c.reply) << c.name;
  }

  const auto list = call_command("qiron_mt_ea_inbox_list");
  ASSERT_TRUE(list.ok) << list.payload;
  // The size is 13 bytes for the one regular file. The time is taken from inbox_list, so the test
  // does not depend on the clock.
  EXPECT_EQ(list.payload, "[{\"name\":\"MT5_1.jsonl\",\"size\":13,\"modified_ms\":" +
                              std::to_string(qiron_lib::bridge::inbox_list()->at(0).modified_ms) +
                              "}]");
}

// The older single file is held to the same rule.
TEST(InboxRead, OlderSingleFileThatIsALink) {
  AppDataFixture env;
  write_file(env.appdata() / "secret.txt", "not for the journal\n");
  fs::create_directories(env.inbox());
  fs::create_symlink(env.appdata() / "secret.txt", env.inbox() / "closed-trades.jsonl");
  const auto r = call_command("qiron_mt_ea_inbox_read");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "read EA inbox: not a regular file");
}

TEST(InboxReadFile, FolderOfThatNameFailsInTheRead) {
  AppDataFixture env;
  fs::create_directories(env.inbox() / "old.jsonl");
  const auto r = call_command("qiron_mt_ea_inbox_read_file", name_args("old.jsonl"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "read EA inbox: Is a directory (os error 21)");
}

TEST(InboxReadFile, NameIsTakenExactlyAndFirst) {
  // With APPDATA unset, getting a name error proves the name is checked first. The key lookup is
  // case-sensitive, so "Name" does not count.
  qiron_test::ScopedEnv unset("APPDATA", std::nullopt);
  const struct {
    std::string args;
    std::string reply;
  } cases[] = {
      {name_args(" MT5_1.jsonl"), "invalid inbox file name"},
      {name_args("../MT5_1.jsonl"), "invalid inbox file name"},
      {"{\"Name\":\"MT5_1.jsonl\"}",
       "invalid args `name` for command `qiron_mt_ea_inbox_read_file`: command "
       "qiron_mt_ea_inbox_read_file missing required key name"},
  };
  for (const auto& c : cases) {
    const auto r = call_command("qiron_mt_ea_inbox_read_file", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.payload, c.reply) << c.args;
  }
}

TEST(InboxRead, OlderSingleFileDecoded) {
  AppDataFixture env;
  // A UTF-16LE byte-order mark followed by "{", "}" and "\n", each with a zero high byte, decodes
  // to "{}\n".
  write_file(env.inbox() / "closed-trades.jsonl", std::string("\xFF\xFE{\x00}\x00\n\x00", 8));
  const auto r = call_command("qiron_mt_ea_inbox_read");
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(json_string(r.payload), "{}\n");

  // 0xC3 starts a two-byte sequence but '(' cannot continue it, so that one byte becomes U+FFFD.
  // The '(' and the NUL are kept.
  write_file(env.inbox() / "MT5_1.jsonl", std::string("A\xC3(\0\n", 5));
  const auto f = call_command("qiron_mt_ea_inbox_read_file", name_args("MT5_1.jsonl"));
  ASSERT_TRUE(f.ok) << f.payload;
  EXPECT_EQ(json_string(f.payload), std::string("A\xEF\xBF\xBD(\0\n", 7));
}

TEST(InboxRead, SizeLimitAtItsBoundary) {
  AppDataFixture env;
  const fs::path at = env.inbox() / "MT5_1.jsonl";
  write_file(at, std::string(qiron_lib::bridge::kMaxInboxFileBytes, 'x'));
  const auto r = call_command("qiron_mt_ea_inbox_read_file", name_args("MT5_1.jsonl"));
  ASSERT_TRUE(r.ok) << r.payload.substr(0, 200);
  // Plus 2 for the JSON quotes, since 'x' needs no escaping.
  EXPECT_EQ(r.payload.size(), qiron_lib::bridge::kMaxInboxFileBytes + 2);

  const fs::path over = env.inbox() / "MT5_2.jsonl";
  write_file(over, "");
  // The sparse file is one byte over the limit and is refused by its size before any read, so no
  // large write is needed.
  fs::resize_file(over, qiron_lib::bridge::kMaxInboxFileBytes + 1);  // sparse
  const auto big = call_command("qiron_mt_ea_inbox_read_file", name_args("MT5_2.jsonl"));
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.payload, "EA inbox file too large");

  fs::rename(over, env.inbox() / "closed-trades.jsonl");
  // The older single-file read keeps the same limit.
  EXPECT_EQ(call_command("qiron_mt_ea_inbox_read").payload, "EA inbox file too large");
  fs::resize_file(env.inbox() / "closed-trades.jsonl", qiron_lib::bridge::kMaxInboxFileBytes);
  auto text = qiron_lib::bridge::read_ea_text_file((env.inbox() / "closed-trades.jsonl").string());
  ASSERT_TRUE(text.ok()) << text.error();
  // Exactly the limit is accepted when calling read_ea_text_file directly.
  EXPECT_EQ(text->size(), qiron_lib::bridge::kMaxInboxFileBytes);
}

TEST(ReadEaTextFile, MissingFileIsAStatError) {
  AppDataFixture env;
  auto r = qiron_lib::bridge::read_ea_text_file((env.inbox() / "none.jsonl").string());
  ASSERT_FALSE(r.ok());
  // Called directly, a missing file is a stat error, whereas the commands answer empty text for
  // it.
  EXPECT_EQ(r.error(), "stat: No such file or directory (os error 2)");
}

TEST(InboxList, FolderThatIsAFile) {
  AppDataFixture env;
  write_file(env.inbox(), "not a folder");
  const auto r = call_command("qiron_mt_ea_inbox_list");
  EXPECT_FALSE(r.ok);
  // An inbox path that is a regular file fails when listing its entries, with the OS error.
  EXPECT_EQ(r.payload, "read_dir: Not a directory (os error 20)");
}

}  // namespace
