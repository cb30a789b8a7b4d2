// Reading whole files that another program may be writing at that moment.
//
// Errors are errno values; callers put them into their own messages with
// os_error_text.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace qiron_lib::bridge {

// Metadata of `path`, following symbolic links. 0 or an errno value.
int stat_following(const std::string& path, struct stat& out);

enum class ReadOutcome { kOk, kTooLarge, kFailed };

// Reads the whole file. The file is opened read-only without locking, so a
// writer that holds it open is neither blocked nor waited for; whatever
// bytes are there are taken. More than `limit` bytes (a file that grew
// after its size was checked) gives kTooLarge rather than an unbounded
// read. On kFailed, `error` holds the errno value.
ReadOutcome read_whole_file(const std::string& path, std::size_t limit, std::string& out,
                            int& error);

}  // namespace qiron_lib::bridge
