// The advisor's chart screenshots: the relative-path rule and the command
// that hands one image to the page as a data URL.
//
// A path is checked completely before the disk is touched. An accepted
// path has no "..", starts with the QIRON folder and holds only ASCII
// letters, digits, "-", "_", "." and backslashes, so as written it cannot
// leave the QIRON folder of a base or name a drive. Links inside that folder
// could still lead out of it, so the file found is taken only when its
// resolved location stays inside the base's QIRON folder, and only when its
// first bytes are a PNG or JPEG signature: whatever else a name ending in
// ".png" holds never reaches the journal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../result.h"

namespace qiron_lib::bridge {

// The largest screenshot that is read: 8 MiB.
inline constexpr std::uint64_t kMaxShotBytes = 8'388'608;

struct ShotPath {
  std::string rel;  // trimmed, "/" turned into "\", letter case as received
};

// The checks made before any file-system access, in this order: "invalid
// shot path", "shot path must be under QIRON", "unsupported image type",
// "invalid shot path chars".
Result<ShotPath> check_shot_path(std::string_view rel_path);

// Where an accepted path is looked up under a base folder. The first
// folder, which the rule accepts in any letter case, is the base's "QIRON"
// folder; the rest keeps its letter case, its backslashes turned into the
// platform's separator.
std::string shot_file_path(const std::string& base, const ShotPath& shot);

// The body of qiron_mt_ea_read_shot: "data:{type};base64,{bytes}", the type
// being the one the file's bytes announce. Errors after the path checks:
// "screenshot not found", "stat: {}", "shot path must be under QIRON" (a
// link out of the folder), "screenshot too large", "read shot: {}",
// "unsupported image type" (bytes of neither type).
Result<std::string> read_shot(std::string_view rel_path);

}  // namespace qiron_lib::bridge
