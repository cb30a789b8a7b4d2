// The screenshot command: the path rule, the two base folders, the size
// limit and the data URL, on real files under temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "lib/bridge/base64.h"
#include "lib/bridge/screenshot.h"
#include "support/bridge_fixture.h"

namespace {

namespace fs = std::filesystem;
using qiron_test::AppDataFixture;
using qiron_test::call_command;
using qiron_test::json_string;
using qiron_test::write_file;

// The argument object for a relPath; backslashes and quotes escaped.
std::string shot_args(const std::string& rel) {
  std::string out = "{\"relPath\":\"";
  for (char c : rel) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"}";
}

struct ShotReply {
  bool ok;
  std::string text;  // the data URL or the error
};

ShotReply read_shot(const std::string& rel) {
  const auto r = call_command("qiron_mt_ea_read_shot", shot_args(rel));
  EXPECT_TRUE(r.handled);
  if (!r.ok) return {false, r.payload};
  return {true, json_string(r.payload).value_or("<no string reply>")};
}

TEST(ShotPathRule, RefusalsBeforeTheDisk) {
  // "QIRON\\" is 6 bytes, the letters 230 and ".png" 4, so this path is exactly 240 bytes and is
  // accepted, while the 231-letter case below comes to 241 bytes and is refused.
  const std::string long_path = "QIRON\\" + std::string(230, 'a') + ".png";  // 240 bytes
  ASSERT_EQ(long_path.size(), 240u);
  // The expected errors also show the order of the checks: the path form (blank, length, dot
  // segments) first, then the QIRON folder, then the image type, and the characters last.
  const struct {
    std::string rel;
    std::string error;  // empty: accepted
  } cases[] = {
      {"    ", "invalid shot path"},
      {"", "invalid shot path"},
      {"\t\xE3\x80\x80\n", "invalid shot path"},  // every kind of White_Space trims away
      {long_path, ""},
      {"QIRON\\" + std::string(231, 'a') + ".png", "invalid shot path"},  // 241 bytes
      {"  " + long_path + "  ", ""},  // trimmed before it is measured
      {"QIRON/../shot.png", "invalid shot path"},
      {"QIRON\\a..b.png", "invalid shot path"},
      {"screenshots\\42-01.png", "shot path must be under QIRON"},
      {"QIRONX\\42-01.png", "shot path must be under QIRON"},
      {"QIRO", "shot path must be under QIRON"},
      {"\\QIRON\\42-01.png", "shot path must be under QIRON"},
      {"C:\\QIRON\\42-01.png", "shot path must be under QIRON"},
      {"/QIRON/42-01.png", "shot path must be under QIRON"},
      {"QIRON", "unsupported image type"},
      {"qiron", "unsupported image type"},
      {"QIRON\\screenshots\\42-01.gif", "unsupported image type"},
      {"QIRON\\shot.png.txt", "unsupported image type"},
      {"QIRON\\shot.pn g", "unsupported image type"},
      {"QIRON\\screenshots\\42 01.png", "invalid shot path chars"},
      {"QIRON\\a:b.png", "invalid shot path chars"},
      {"QIRON\\caf\xC3\xA9.png", "invalid shot path chars"},
      {"QIRON\\a\"b.png", "invalid shot path chars"},
      // Full case mapping: a dotless i upper-cases to I and so passes the
      // folder test, then fails on its characters; the ligature ﬁ does not
      // lower-case to "fi".
      {"Q\xC4\xB1RON\\x.png", "invalid shot path chars"},
      {"Q\xC4\xB1RON\\x.gif", "unsupported image type"},
      {"QIRON\\x.png\xE2\x80\x8B", "unsupported image type"},  // zero-width space is not trimmed
      {"QIRON\\x.PNG", ""},
      {"qIrOn/x.JpEg", ""},
      {"QIRON\\x.jpg", ""},
      {"QIRON\\.\\x.png", ""},
      {"QIRON\\\\x.png", ""},
  };
  // Refused cases use ASSERT, so a path that was wrongly accepted stops the test before r.error()
  // is read from a result that holds no error.
  for (const auto& c : cases) {
    auto r = qiron_lib::bridge::check_shot_path(c.rel);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << "relPath: [" << c.rel << "] refused with " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << "relPath: [" << c.rel << "] accepted";
      EXPECT_EQ(r.error(), c.error) << "relPath: [" << c.rel << "]";
    }
  }
}

// Normalising trims the ends, turns each '/' into '\\' and keeps letter case. shot_file_path then
// maps the first segment, whatever its case, to the folder QIRON and joins the rest with '/'. For
// example, " qiron\\screenshots\\42-01.PNG" gives /base/QIRON/screenshots/42-01.PNG.
TEST(ShotPathRule, NormalisedFormAndLookup) {
  const struct {
    std::string rel, normalised, file;
  } cases[] = {
      {"  QIRON/screenshots/42-01.png  ", "QIRON\\screenshots\\42-01.png",
       "/base/QIRON/screenshots/42-01.png"},
      {"qiron\\screenshots\\42-01.PNG", "qiron\\screenshots\\42-01.PNG",
       "/base/QIRON/screenshots/42-01.PNG"},
      {"QIRON\\a.jpg", "QIRON\\a.jpg", "/base/QIRON/a.jpg"},
      {"Qiron\\a.JPEG", "Qiron\\a.JPEG", "/base/QIRON/a.JPEG"},
  };
  for (const auto& c : cases) {
    auto r = qiron_lib::bridge::check_shot_path(c.rel);
    ASSERT_TRUE(r.ok()) << c.rel << ": " << r.error();
    EXPECT_EQ(r->rel, c.normalised) << c.rel;
    // The base is given as a plain string, so the mapping is checked without any folder being set
    // up.
    EXPECT_EQ(qiron_lib::bridge::shot_file_path("/base", *r), c.file) << c.rel;
  }
}

// The first bytes of the two image types, followed by `rest`.
std::string png(std::string_view rest = "") {
  // png() with no argument is the shortest content the reader takes as PNG;
  // FirstBytesMustBeAnImage shows that its first seven bytes alone are refused.
  return std::string("\x89PNG\r\n\x1A\n", 8) + std::string(rest);
}
std::string jpeg(std::string_view rest = "") { return std::string("\xFF\xD8\xFF", 3) + std::string(rest); }

// Expected replies use the same encoder that the Base64 test checks on known vectors, so a
// mismatch here points at the reader rather than at the encoding.
std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + qiron_lib::bridge::base64_encode(bytes);
}

// inbox() is the QIRON folder under the fixture's base, so the trimmed path with forward slashes
// must reach it.
TEST(ReadShot, FoundWithSpacesAndForwardSlashes) {
  AppDataFixture env;
  write_file(env.inbox() / "screenshots" / "42-01.png", png("a"));
  const auto r = read_shot("  QIRON/screenshots/42-01.png  ");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, data_url("image/png", png("a")));
}

TEST(ReadShot, LetterCaseOfFolderAndRest) {
  AppDataFixture env;
  write_file(env.inbox() / "screenshots" / "42-01.PNG", png("abc"));
  // The first folder in any case is the QIRON folder; the rest as received.
  const auto r = read_shot("qiron\\screenshots\\42-01.PNG");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, data_url("image/png", png("abc")));
  // Only the first segment ignores case; the file on disk ends in .PNG, so asking for .png, or for
  // SCREENSHOTS, finds nothing.
  EXPECT_EQ(read_shot("QIRON\\screenshots\\42-01.png").text, "screenshot not found");
  EXPECT_EQ(read_shot("QIRON\\SCREENSHOTS\\42-01.PNG").text, "screenshot not found");
}

// The fixture's base is tried before TERMINAL_DATA_PATH/Common/Files/QIRON, and the search moves
// on to the second base when the first holds no regular file under the name.
TEST(ReadShot, BasesInOrder) {
  AppDataFixture env;
  qiron_test::TempDir terminal;
  qiron_test::ScopedEnv tdp("TERMINAL_DATA_PATH", terminal.path().string());
  const fs::path second = terminal.path() / "Common" / "Files" / "QIRON";

  write_file(second / "only-second.png", png("2"));
  EXPECT_EQ(read_shot("QIRON\\only-second.png").text, data_url("image/png", png("2")));

  write_file(second / "both.png", png("2"));
  write_file(env.inbox() / "both.png", png("1"));
  // The name exists under both bases, and the first base's copy ("1") wins.
  EXPECT_EQ(read_shot("QIRON\\both.png").text, data_url("image/png", png("1")));

  // A folder of that name under the first base does not count.
  fs::create_directories(env.inbox() / "dir.png");
  write_file(second / "dir.png", png("2"));
  EXPECT_EQ(read_shot("QIRON\\dir.png").text, data_url("image/png", png("2")));

  // A link that leads nowhere does not count either.
  fs::create_symlink(env.appdata() / "nowhere", env.inbox() / "dangling.png");
  write_file(second / "dangling.png", png("2"));
  EXPECT_EQ(read_shot("QIRON\\dangling.png").text, data_url("image/png", png("2")));

  // A name that is absent under both bases gives the same reply as any other miss.
  EXPECT_EQ(read_shot("QIRON\\none.png").text, "screenshot not found");
}

// Links: the file is taken only where its resolved location stays inside the
// base's QIRON folder; folders and pipes are never taken.
TEST(ReadShot, LinksStayInsideTheQironFolder) {
  // The tree below has a link target for each side of the rule: inside the QIRON folder, in
  // appdata, in a sibling folder whose name merely begins with QIRON, one level above the folder,
  // and behind a linked directory.
  AppDataFixture env;
  const fs::path in = env.inbox();
  const fs::path outside = env.appdata() / "outside.png";
  write_file(outside, png("outside"));
  write_file(in / "real.png", png("inside"));
  // QIRON2 shares the prefix QIRON, so its refusal shows that containment is judged by whole path
  // components, not by a string prefix.
  write_file(env.common_files() / "QIRON2" / "sibling.png", png("sibling"));
  write_file(env.appdata() / "elsewhere" / "deep.png", png("elsewhere"));
  fs::create_directories(in / "screenshots");

  fs::create_symlink(outside, in / "out.png");
  fs::create_symlink(in / "real.png", in / "screenshots" / "in-abs.png");
  // A relative target is resolved from the link's own folder, screenshots, so ../real.png lands
  // back inside the QIRON folder.
  fs::create_symlink("../real.png", in / "screenshots" / "in-rel.png");
  fs::create_symlink("../QIRON2/sibling.png", in / "sib.png");
  write_file(env.common_files() / "next-to-qiron.png", png("next"));
  fs::create_symlink("../../next-to-qiron.png", in / "screenshots" / "up.png");
  fs::create_directory_symlink(env.appdata() / "elsewhere", in / "linked-dir");
  fs::create_directory_symlink(in / "screenshots", in / "folder.png");
  // Opening a FIFO for reading with no writer blocks, so a reader that opened it would hang this
  // test instead of replying "screenshot not found".
  ASSERT_EQ(::mkfifo((in / "pipe.png").c_str(), 0600), 0);

  const struct {
    std::string rel, reply;
  } cases[] = {
      {"QIRON\\real.png", data_url("image/png", png("inside"))},
      {"QIRON\\screenshots\\in-abs.png", data_url("image/png", png("inside"))},
      {"QIRON\\screenshots\\in-rel.png", data_url("image/png", png("inside"))},
      {"QIRON\\out.png", "shot path must be under QIRON"},
      {"QIRON\\sib.png", "shot path must be under QIRON"},
      {"QIRON\\screenshots\\up.png", "shot path must be under QIRON"},
      {"QIRON\\linked-dir\\deep.png", "shot path must be under QIRON"},
      {"QIRON\\folder.png", "screenshot not found"},
      {"QIRON\\pipe.png", "screenshot not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_shot(c.rel).text, c.reply) << "relPath: " << c.rel;
}

// The trader's own set-up may put the QIRON folder itself elsewhere.
TEST(ReadShot, QironFolderThatIsALink) {
  // Here the QIRON folder itself is a directory link, and the file is still served, so the allowed
  // root is the resolved folder and not the literal path.
  AppDataFixture env;
  const fs::path real = env.appdata() / "real-qiron";
  write_file(real / "screenshots" / "7-01.png", png("7"));
  // create_directory_symlink makes no parent folders, so Common/Files must exist before the link
  // is placed in it.
  fs::create_directories(env.common_files());
  fs::create_directory_symlink(real, env.inbox());
  EXPECT_EQ(read_shot("QIRON\\screenshots\\7-01.png").text, data_url("image/png", png("7")));
}

// The bytes decide: a name ending in .png that holds anything else is
// refused, and the media type is the one the bytes announce.
TEST(ReadShot, FirstBytesMustBeAnImage) {
  // The media type comes from the first bytes, so a JPEG named .png is served as image/jpeg.
  // Contents too short, empty or unknown are refused whatever the extension.
  AppDataFixture env;
  const struct {
    std::string name, bytes, reply;
  } cases[] = {
      {"png.png", png(), data_url("image/png", png())},
      {"jpeg.jpg", jpeg("x"), data_url("image/jpeg", jpeg("x"))},
      {"jpeg.JPEG", jpeg(), data_url("image/jpeg", jpeg())},
      {"jpeg-named.png", jpeg("y"), data_url("image/jpeg", jpeg("y"))},
      {"png-named.jpg", png("z"), data_url("image/png", png("z"))},
      {"empty.png", "", "unsupported image type"},
      {"zero.png", std::string(1, '\0'), "unsupported image type"},
      {"short.png", png().substr(0, 7), "unsupported image type"},
      {"text.png", "root:x:0:0:root:/root:/bin/sh\n", "unsupported image type"},
      {"gif.jpg", "GIF89a", "unsupported image type"},
  };
  for (const auto& c : cases) {
    // Every case has its own name, so writing them one after another into one folder overwrites
    // nothing.
    write_file(env.inbox() / c.name, c.bytes);
    EXPECT_EQ(read_shot("QIRON\\" + c.name).text, c.reply) << "file: " << c.name;
  }
}

TEST(ReadShot, NotFound) {
  AppDataFixture env;
  fs::create_directories(env.inbox() / "folder.png");
  EXPECT_EQ(read_shot("QIRON\\folder.png").text, "screenshot not found");
  EXPECT_EQ(read_shot("QIRON\\missing.png").text, "screenshot not found");

  // No base at all.
  qiron_test::ScopedEnv unset("APPDATA", std::nullopt);
  EXPECT_EQ(read_shot("QIRON\\missing.png").text, "screenshot not found");
  // A base variable that is not valid Unicode only drops that base.
  qiron_test::ScopedEnv bad("TERMINAL_DATA_PATH", std::string("/tmp/\xFF"));
  EXPECT_EQ(read_shot("QIRON\\missing.png").text, "screenshot not found");
}

// TERMINAL_DATA_PATH with a trailing '/' still yields the right Common/Files/QIRON folder when it
// is the only base.
TEST(ReadShot, TerminalDataPathAloneIsABase) {
  qiron_test::ScopedEnv unset("APPDATA", std::nullopt);
  qiron_test::TempDir terminal;
  qiron_test::ScopedEnv tdp("TERMINAL_DATA_PATH", terminal.path().string() + "/");
  write_file(terminal.path() / "Common" / "Files" / "QIRON" / "s" / "1-02.jpg", jpeg());
  EXPECT_EQ(read_shot("QIRON/s/1-02.jpg").text, data_url("image/jpeg", jpeg()));
}

TEST(ReadShot, SizeLimitAtItsBoundary) {
  AppDataFixture env;
  const fs::path at = env.inbox() / "at.png";
  write_file(at, png());
  // resize_file pads with zero bytes, so the file starts with the PNG bytes and is exactly
  // kMaxShotBytes long, the largest size accepted.
  fs::resize_file(at, qiron_lib::bridge::kMaxShotBytes);  // the rest sparse zeros
  const auto r = read_shot("QIRON\\at.png");
  ASSERT_TRUE(r.ok) << r.text.substr(0, 100);
  std::string bytes = png();
  bytes.resize(qiron_lib::bridge::kMaxShotBytes, '\0');
  // 11'184'812 is (n + 2) / 3 * 4 for n = kMaxShotBytes. The size is compared first so that a
  // failure does not print megabytes of text.
  ASSERT_EQ(r.text.size(), std::string("data:image/png;base64,").size() + 11'184'812u);
  // EXPECT_TRUE on == keeps the two large strings out of the failure message that EXPECT_EQ would
  // print.
  EXPECT_TRUE(r.text == data_url("image/png", bytes));

  const fs::path over = env.inbox() / "over.png";
  write_file(over, png());
  // One byte over the limit is refused before any encoding, with its own message.
  fs::resize_file(over, qiron_lib::bridge::kMaxShotBytes + 1);
  EXPECT_EQ(read_shot("QIRON\\over.png").text, "screenshot too large");
}

TEST(ReadShot, ArgumentKeyIsExact) {
  // The key is matched exactly: rel_path does not stand in for relPath, and the error names both
  // the command and the missing key.
  const auto r = call_command("qiron_mt_ea_read_shot", "{\"rel_path\":\"QIRON\\\\a.png\"}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload,
            "invalid args `relPath` for command `qiron_mt_ea_read_shot`: command "
            "qiron_mt_ea_read_shot missing required key relPath");
}

TEST(Base64, RfcVectorsAndLength) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string(1, '\0'), "AA=="},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  // The last vector encodes to "+/+/", so both of the two non-alphanumeric letters of the alphabet
  // are checked.
  for (const auto& c : cases) {
    EXPECT_EQ(qiron_lib::bridge::base64_encode(c.in), c.out) << "input: " << c.in;
  }
  // Lengths 0 to 19 cover each remainder modulo 3. Each started group of three bytes gives four
  // characters, padding included; for example, n = 4 gives (4 + 2) / 3 * 4 = 8.
  for (std::size_t n = 0; n < 20; ++n) {
    EXPECT_EQ(qiron_lib::bridge::base64_encode(std::string(n, 'x')).size(), (n + 2) / 3 * 4) << n;
  }
}

}  // namespace
