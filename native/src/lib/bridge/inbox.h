// The advisor's inbox: the read-only commands over the QIRON folder and the
// helpers they share with the screenshot command.
//
// Nothing here writes, renames or deletes a file. Every call reads the
// environment and the file system afresh and keeps nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../result.h"

namespace qiron_lib::bridge {

// The largest inbox file that is read: 32 MiB.
inline constexpr std::uint64_t kMaxInboxFileBytes = 33'554'432;

// One file of the listing.
struct EaInboxEntry {
  std::string name;          // the name as listed (never a path)
  std::uint64_t size = 0;    // bytes, from the listing
  std::int64_t modified_ms = 0;  // last write, ms since 1970 truncated; 0 before 1970
};

// 6 to 160 bytes, ending in ".jsonl" exactly, no "..", and only ASCII
// letters, digits, ".", "_" and "-". A valid name can only name an entry
// directly inside the inbox folder.
bool is_valid_inbox_file_name(std::string_view name);

// The decoded text of a regular file that is not a link: "stat: {}", "EA
// inbox file too large", "read EA inbox: not a regular file" (a link, a pipe,
// a device) or "read EA inbox: {}".
Result<std::string> read_ea_text_file(const std::string& path);

// The bodies of the four inbox commands.
Result<std::string> inbox_path();
Result<std::string> inbox_read();
Result<std::vector<EaInboxEntry>> inbox_list();
Result<std::string> inbox_read_file(std::string_view name);

// The wire form of a listing: a compact JSON array of objects with the
// members name, size and modified_ms, in that order.
std::string encode_inbox_entries(const std::vector<EaInboxEntry>& entries);

}  // namespace qiron_lib::bridge
