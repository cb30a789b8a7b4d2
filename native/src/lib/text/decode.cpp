// Byte-order marks and UTF-16; see decode.h.
#include "decode.h"

#include <cstdint>

#include "utf8.h"

namespace qiron_lib::text {

std::string decode_utf16_lossy(std::string_view bytes, bool big_endian) {
  const std::size_t units = bytes.size() / 2;  // a last odd byte never forms a unit
  auto unit_at = [&](std::size_t k) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[2 * k]);
    const auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::string out;
  out.reserve(units * 3 / 2 + 1);
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit_at(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t low = unit_at(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        ++k;
        continue;
      }
    }
    // A lone high or low surrogate is written as U+FFFD by append_utf8.
    append_utf8(out, u);
  }
  return out;
}

std::string decode_marked_text(std::string bytes) {
  const std::string_view v(bytes);
  if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.erase(0, 3);
  } else if (v.size() >= 2 && v.substr(0, 2) == "\xFF\xFE") {
    return decode_utf16_lossy(v.substr(2), false);
  } else if (v.size() >= 2 && v.substr(0, 2) == "\xFE\xFF") {
    return decode_utf16_lossy(v.substr(2), true);
  }
  if (is_valid_utf8(bytes)) return bytes;
  return decode_utf8_lossy(bytes);
}

}  // namespace qiron_lib::text
