// Decoding of text that arrives as raw bytes from files written by other
// programs (the advisor's inbox files).
//
// Nothing here fails: whatever the bytes, the result is well-formed UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qiron_lib::text {

// UTF-16 code units taken in pairs of bytes (little- or big-endian). A last
// odd byte is dropped; every unpaired surrogate becomes U+FFFD.
std::string decode_utf16_lossy(std::string_view bytes, bool big_endian);

// The bytes of a text file by their byte-order mark: EF BB BF gives UTF-8,
// FF FE UTF-16 little-endian, FE FF UTF-16 big-endian (the mark dropped);
// without a mark the bytes are UTF-8. UTF-8 is decoded as decode_utf8_lossy
// does. Takes the buffer so that valid UTF-8 comes back without a copy.
std::string decode_marked_text(std::string bytes);

}  // namespace qiron_lib::text
