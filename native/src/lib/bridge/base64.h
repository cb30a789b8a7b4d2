// Standard base64 (RFC 4648 section 4): "+" and "/", "=" padding, no line
// breaks. n bytes give 4 * ceil(n / 3) characters.
#pragma once

#include <string>
#include <string_view>

namespace qiron_lib::bridge {

// Appends the encoding of `bytes` to `out`, growing it once.
void append_base64(std::string& out, std::string_view bytes);

std::string base64_encode(std::string_view bytes);

}  // namespace qiron_lib::bridge
