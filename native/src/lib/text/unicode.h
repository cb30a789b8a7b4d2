// Unicode case mapping and white space, from ICU.
//
// The mappings are the full, locale-independent ones of the Unicode
// Standard (SpecialCasing unconditional mappings plus Final_Sigma): "ß"
// upper-cases to "SS" and "İ" lower-cases to "i" + U+0307 whatever the
// process locale says, so a Turkish desktop does not change what matches.
// Input must be well-formed UTF-8 (every caller hands in decoded text);
// ill-formed bytes come out as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qiron_lib::text {

std::string to_upper_full(std::string_view utf8);
std::string to_lower_full(std::string_view utf8);

// The code point that starts at byte `i` of `utf8`, with `i` moved past
// it; an ill-formed sequence reads as U+FFFD and `i` moves past its
// maximal subpart. `i` must be below utf8.size().
char32_t next_code_point(std::string_view utf8, std::size_t& i);

// True for the characters with the White_Space property.
bool is_white_space(char32_t cp);

// `utf8` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace qiron_lib::text
