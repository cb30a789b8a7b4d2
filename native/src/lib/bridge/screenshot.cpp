// The screenshot command; see screenshot.h.
#include "screenshot.h"

#include <algorithm>
#include <vector>

#include "../env.h"
#include "../text/unicode.h"
#include "base64.h"
#include "file_read.h"
#include "paths.h"

namespace qiron_lib::bridge {
namespace {

constexpr std::size_t kMaxShotPathBytes = 240;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_shot_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '\\';
}

// The bases in the order they are tried; a variable that cannot be read
// only drops its base.
std::vector<std::string> shot_bases() {
  std::vector<std::string> bases;
  if (auto common = ea_common_files_dir()) bases.push_back(std::move(common).value());
  if (auto terminal = env_text("TERMINAL_DATA_PATH")) {
    bases.push_back(join_path(join_path(std::move(terminal).value(), "Common"), "Files"));
  }
  return bases;
}

// The location `path` resolves to, when it stays inside `folder` (also
// resolved, since the folder itself may be a link): links inside the folder
// are followed, a link out of it is refused like a path that names another
// folder.
Result<std::string> resolve_within(const std::string& path, const std::string& folder) {
  std::string file, root;
  if (int e = resolve_path(path, file); e != 0) return err("stat: " + os_error_text(e));
  if (int e = resolve_path(folder, root); e != 0) return err("stat: " + os_error_text(e));
  if (!path_within(root, file)) return err("shot path must be under QIRON");
  return file;
}

// The media type that the file's first bytes announce; null for anything
// but a PNG or a JPEG, whatever the name says.
const char* image_type_of(std::string_view bytes) {
  constexpr std::string_view kPng("\x89PNG\r\n\x1A\n", 8);
  constexpr std::string_view kJpeg("\xFF\xD8\xFF", 3);
  if (bytes.substr(0, kPng.size()) == kPng) return "image/png";
  if (bytes.substr(0, kJpeg.size()) == kJpeg) return "image/jpeg";
  return nullptr;
}

}  // namespace

Result<ShotPath> check_shot_path(std::string_view rel_path) {
  std::string path(text::trim_white_space(rel_path));
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.empty() || path.size() > kMaxShotPathBytes) return err("invalid shot path");
  if (path.find("..") != std::string::npos) return err("invalid shot path");

  const std::string upper = text::to_upper_full(path);
  const bool under_qiron = upper.size() > 5 ? upper.compare(0, 6, "QIRON\\") == 0
                                            : upper == "QIRON";
  if (!under_qiron) return err("shot path must be under QIRON");

  const std::string lower = text::to_lower_full(path);
  if (!ends_with(lower, ".png") && !ends_with(lower, ".jpg") && !ends_with(lower, ".jpeg")) {
    return err("unsupported image type");
  }
  if (!std::all_of(path.begin(), path.end(),
                   [](char c) { return is_shot_char(static_cast<unsigned char>(c)); })) {
    return err("invalid shot path chars");
  }
  return ShotPath{std::move(path)};
}

std::string shot_file_path(const std::string& base, const ShotPath& shot) {
  // The rule leaves only ASCII, so the first five bytes are the QIRON
  // folder in some letter case and the sixth is a backslash.
  std::string rest = shot.rel.substr(6);
  std::replace(rest.begin(), rest.end(), '\\', kPathSeparator);
  return join_path(join_path(base, "QIRON"), rest);
}

Result<std::string> read_shot(std::string_view rel_path) {
  auto shot = check_shot_path(rel_path);
  if (!shot) return std::move(shot).take_error();

  std::string found, folder;
  for (const auto& base : shot_bases()) {
    std::string candidate = shot_file_path(base, *shot);
    FileFacts facts;
    if (stat_following(candidate, facts) == 0 && facts.regular) {
      found = std::move(candidate);
      folder = join_path(base, "QIRON");
      break;
    }
  }
  if (found.empty()) return err("screenshot not found");

  auto file = resolve_within(found, folder);
  if (!file) return std::move(file).take_error();
  auto bytes = read_bounded_file(*file, kMaxShotBytes, "screenshot too large", "read shot");
  if (!bytes) return bytes;
  const char* media_type = image_type_of(*bytes);
  if (media_type == nullptr) return err("unsupported image type");
  std::string url = std::string("data:") + media_type + ";base64,";
  url.reserve(url.size() + (bytes->size() + 2) / 3 * 4);
  append_base64(url, *bytes);
  return url;
}

}  // namespace qiron_lib::bridge
