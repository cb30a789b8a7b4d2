// Fuzz target for the bridge's input rules: the inbox file-name rule, the
// screenshot path rule and the text decoders.
//
// Whatever the bytes: every decoder returns well-formed UTF-8, a name the
// rule accepts can only name an entry directly inside the inbox folder,
// and an accepted screenshot path never leads out of the QIRON folder of
// its base.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/bridge/inbox.h"
#include "lib/bridge/screenshot.h"
#include "lib/bridge/terminal.h"
#include "lib/text/decode.h"
#include "lib/text/unicode.h"
#include "lib/text/utf8.h"

namespace {

using namespace qiron_lib;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bridge_fuzz: %s\n", what);
    std::abort();
  }
}

bool plain_ascii(std::string_view s, std::string_view extra) {
  for (char c : s) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

void check_name(std::string_view in) {
  if (!bridge::is_valid_inbox_file_name(in)) return;
  require(in.size() >= 6 && in.size() <= 160, "accepted name length");
  require(in.substr(in.size() - 6) == ".jsonl", "accepted name ending");
  require(in.find("..") == std::string_view::npos, "accepted name with ..");
  require(plain_ascii(in, "._-"), "accepted name characters");
  const auto joined = std::filesystem::path("/inbox") / std::string(in);
  require(joined.lexically_normal().parent_path() == "/inbox", "accepted name leaves the folder");
}

void check_shot(std::string_view in) {
  auto shot = bridge::check_shot_path(in);
  if (!shot) return;
  const std::string& rel = shot->rel;
  require(!rel.empty() && rel.size() <= 240, "accepted path length");
  require(rel.find("..") == std::string::npos, "accepted path with ..");
  require(plain_ascii(rel, "-_.\\"), "accepted path characters");
  require(rel.size() > 6 && rel[5] == '\\', "accepted path outside QIRON");
  const std::string file = bridge::shot_file_path("/base", *shot);
  require(file.rfind("/base/QIRON/", 0) == 0, "lookup path prefix");
  const auto normal = std::filesystem::path(file).lexically_normal().string();
  require(normal.rfind("/base/QIRON/", 0) == 0 && normal.size() > 12, "lookup path leaves QIRON");
}

void check_decoders(std::string_view in) {
  require(text::is_valid_utf8(text::decode_marked_text(std::string(in))), "marked text");
  require(text::is_valid_utf8(text::decode_utf16_lossy(in, false)), "utf-16le");
  require(text::is_valid_utf8(text::decode_utf16_lossy(in, true)), "utf-16be");
  const std::string utf8 = text::decode_utf8_lossy(in);
  require(text::is_valid_utf8(utf8), "utf-8");
  require(text::is_valid_utf8(text::to_upper_full(utf8)), "upper");
  require(text::is_valid_utf8(text::to_lower_full(utf8)), "lower");
  require(text::is_valid_utf8(text::to_upper_full(in)), "upper of raw bytes");
  const std::string_view trimmed = text::trim_white_space(utf8);
  require(text::is_valid_utf8(trimmed), "trimmed");
  require(trimmed.data() >= utf8.data() && trimmed.data() + trimmed.size() <= utf8.data() + utf8.size(),
          "trim stays inside");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  check_name(in);
  // The page's arguments arrive as JSON strings, so as well-formed UTF-8;
  // the raw bytes go through the rule too.
  check_shot(text::decode_utf8_lossy(in));
  check_shot(in);
  check_decoders(in);
  (void)bridge::task_list_names_terminal(in);
  return 0;
}
