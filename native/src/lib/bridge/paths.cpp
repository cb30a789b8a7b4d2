// Base folders of the advisor's inbox; see paths.h.
#include "paths.h"

#include "../env.h"

namespace qiron_lib::bridge {
namespace {

// Fails with "APPDATA: " followed by env_text's error; otherwise the variable's text is returned
// unchanged.
Result<std::string> appdata_base() {
  auto v = env_text("APPDATA");
  if (!v) return err("APPDATA: " + v.error());
  return std::move(v).value();
}

}  // namespace

// Adds a separator only between a non-empty left and the part: "a" and "b" give "a/b", "a/" and
// "b" give "a/b", and "" and "b" give "b" with no leading separator.
std::string join_path(std::string left, std::string_view part) {
  if (!left.empty() && left.back() != kPathSeparator) left.push_back(kPathSeparator);
  left.append(part);
  return left;
}

Result<std::string> ea_common_files_dir() {
  auto base = appdata_base();
  if (!base) return base;
  std::string dir = std::move(base).value();
  // An APPDATA of "/x" becomes "/x/MetaQuotes/Terminal/Common/Files".
  for (const char* part : {"MetaQuotes", "Terminal", "Common", "Files"}) {
    dir = join_path(std::move(dir), part);
  }
  return dir;
}

Result<std::string> ea_inbox_dir() {
  auto files = ea_common_files_dir();
  if (!files) return files;
  return join_path(std::move(files).value(), "QIRON");
}

Result<std::string> ea_inbox_path() {
  auto dir = ea_inbox_dir();
  if (!dir) return dir;
  return join_path(std::move(dir).value(), "closed-trades.jsonl");
}

}  // namespace qiron_lib::bridge
