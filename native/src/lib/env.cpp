// Environment variables as text; see env.h.
#include "env.h"

#include <cstdio>
#include <string_view>

#include "text/utf8.h"

namespace qiron_lib {
namespace {

// One well-formed character, escaped the way a debug print of a string
// shows it.
void append_escaped_char(std::string& out, std::string_view ch) {
  if (ch.size() == 1) {
    const auto c = static_cast<unsigned char>(ch[0]);
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case '\0': out += "\\0"; return;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
      return;
    }
  }
  out.append(ch);
}

// The raw bytes of a value quoted, with bytes that form no UTF-8 character
// written as \xHH.
std::string quoted_raw(std::string_view raw) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t n = 1;
    const auto b0 = static_cast<unsigned char>(raw[i]);
    if (b0 >= 0xC2 && b0 <= 0xF4) n = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (i + n <= raw.size() && text::is_valid_utf8(raw.substr(i, n))) {
      append_escaped_char(out, raw.substr(i, n));
      i += n;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", b0);
    out += buf;
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace

Result<std::string> env_text(const char* name) {
  std::optional<std::string> raw = env_raw(name);
  if (!raw) return err("environment variable not found");
  if (!text::is_valid_utf8(*raw)) {
    return err("environment variable was not valid unicode: " + quoted_raw(*raw));
  }
  return std::move(*raw);
}

}  // namespace qiron_lib
