// Base64 encoding; see base64.h.
#include "base64.h"

namespace qiron_lib::bridge {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  // Sized once to 4 * ceil(n / 3): 5 bytes give (5 + 2) / 3 * 4 = 8 characters, all of them filled
  // below.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* w = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  // Each full 3-byte group becomes one 24-bit value, cut into four 6-bit indices.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[(v >> 12) & 63];
    *w++ = kAlphabet[(v >> 6) & 63];
    *w++ = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // One or two leftover bytes are zero-padded: "M" gives "TQ==" and "Ma" gives "TWE=".
  const unsigned v = (p[i] << 16) | (rest == 2 ? p[i + 1] << 8 : 0);
  *w++ = kAlphabet[v >> 18];
  *w++ = kAlphabet[(v >> 12) & 63];
  *w++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  *w++ = '=';
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace qiron_lib::bridge
