// Reading whole files that another program may be writing at that moment,
// and only when they are what they claim to be: a regular file, reached
// without a link where the caller says so.
//
// Errors are OS error numbers; callers put them into their own messages
// with os_error_text. The open and the read are the platform's
// (file_read_posix.cpp): they must neither lock the file nor wait on it.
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

// Whether anything at all has the name `path` (a link counts, whether or
// not it leads somewhere); false also when it cannot be looked at.
bool entry_exists(const std::string& path);

// `path` with every link and "." or ".." resolved: 0, or the OS error
// number (it does not exist, a link leads nowhere).
int resolve_path(const std::string& path, std::string& out);

// Whether resolved path `inner` is `folder` itself or lies below it,
// judged by whole path components ("QIRON2" is not inside "QIRON").
bool path_within(std::string_view folder, std::string_view inner);

enum class ReadOutcome {
  kOk,
  kStatFailed,   // it could not be opened or looked at
  kNotRegular,   // a link, a pipe, a device or a socket, never opened for its bytes
  kTooLarge,     // more than the limit, before the read or grown during it
  kFailed,       // the read failed (a folder fails here, as EISDIR)
};

// Reads the whole file at `path`. The last component is opened without
// following a link, and what the open descriptor names decides whether it
// is read, so nothing can be swapped in between a check and the open. The
// file is opened read-only without locking and without waiting on a pipe,
// so a writer that holds it open is neither blocked nor waited for;
// whatever bytes are there are taken. `error` holds the OS error number
// for kStatFailed and kFailed.
ReadOutcome read_regular_file(const std::string& path, std::size_t limit, std::string& out,
                              int& error);

// The bytes of a regular file of at most `limit` bytes, reached without a
// link in its last component. Errors: "stat: {os error}", `too_large`
// (before the read, or when the file grew during it), "{read_failed}: not a
// regular file", "{read_failed}: {os error}".
Result<std::string> read_bounded_file(const std::string& path, std::uint64_t limit,
                                      std::string_view too_large, std::string_view read_failed);

}  // namespace qiron_lib::bridge
