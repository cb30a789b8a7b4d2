// Reading whole files that another program may be writing at that moment.
//
// Errors are OS error numbers; callers put them into their own messages
// with os_error_text. The read itself is the platform's (file_read_posix.cpp):
// it must neither lock the file nor wait on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../result.h"

namespace qiron_lib::bridge {

// What a path names, following symbolic links.
struct FileFacts {
  bool regular = false;     // a regular file (not a folder, device or pipe)
  std::uint64_t size = 0;   // bytes of a regular file; 0 for anything else
};

// The facts of `path`: 0, or the OS error number when it cannot be looked
// at (it does not exist, a folder on the way is no folder, access denied).
int stat_following(const std::string& path, FileFacts& out);

enum class ReadOutcome { kOk, kTooLarge, kFailed };

// Reads the whole file. The file is opened read-only without locking, so a
// writer that holds it open is neither blocked nor waited for; whatever
// bytes are there are taken, and a pipe without a writer reads as empty.
// More than `limit` bytes (a file that grew after its size was checked)
// gives kTooLarge rather than an unbounded read. On kFailed, `error` holds
// the OS error number.
ReadOutcome read_whole_file(const std::string& path, std::size_t limit, std::string& out,
                            int& error);

// The bytes of a file of at most `limit` bytes, looked at first and then
// read whole. Errors: "stat: {os error}", `too_large` (before the read, or
// when the file grew during it), "{read_failed}: {os error}".
Result<std::string> read_bounded_file(const std::string& path, std::uint64_t limit,
                                      std::string_view too_large, std::string_view read_failed);

}  // namespace qiron_lib::bridge
