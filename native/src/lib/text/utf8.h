// UTF-8 validation and lossy decoding.
//
// Decoding never fails: each maximal ill-formed subpart (Unicode's
// "U+FFFD substitution of maximal subparts") becomes one U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qiron_lib::text {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subpart replaced by U+FFFD.
// Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a scalar value (surrogates become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// A path (or a file name) as text: its UTF-8 form, with every maximal
// ill-formed subpart of names that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The path that UTF-8 text names (the inverse of path_text for valid text).
std::filesystem::path text_path(std::string_view utf8);

}  // namespace qiron_lib::text
