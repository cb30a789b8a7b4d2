// Bridge test helpers; see bridge_fixture.h.
#include "support/bridge_fixture.h"

#include <simdjson.h>

#include <fstream>

namespace qiron_test {

std::optional<std::string> json_string(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // A parse failure and a valid document whose root is not a string both give nullopt, so callers
  // cannot tell malformed JSON from a non-string reply.
  if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  std::string_view s;
  if (root.get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // create_directories also succeeds when the folders already exist; trunc then makes the file
  // hold exactly `bytes`, even if a longer file was there.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

AppDataFixture::AppDataFixture()
    : appdata_("APPDATA", dir_.path().string()), terminal_("TERMINAL_DATA_PATH", std::nullopt) {}

std::filesystem::path AppDataFixture::common_files() const {
  return appdata() / "MetaQuotes" / "Terminal" / "Common" / "Files";
}

}  // namespace qiron_test
