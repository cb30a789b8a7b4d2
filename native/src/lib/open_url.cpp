// qiron_open_url: the checks on the link, the Windows command lines and the
// walk over the launchers. The launchers of this desktop are in
// open_url_posix.cpp.
#include "open_url.h"

#include <cstddef>

#include <utility>

namespace qiron_lib::links {
namespace {

// Decodes the scalar value at `i` of valid UTF-8 and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { len = 1; return b; }
  len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) { len = 1; return 0xFFFD; }
  char32_t cp = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Start of the scalar value that ends at `end` (exclusive).
std::size_t start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_single_quote(char32_t cp) {
  return cp == 0x27 || (cp >= 0x2018 && cp <= 0x201B);
}

}  // namespace

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, end = text.size(), len = 0;
  while (begin < end && is_white_space(decode_at(text, begin, len))) begin += len;
  while (end > begin) {
    const std::size_t at = start_before(text, end);
    if (!is_white_space(decode_at(text, at, len))) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

Result<std::string_view> check_url(std::string_view url) {
  const std::string_view link = trim_white_space(url);
  if (link.empty()) return err("empty url");
  if (!starts_with_ascii_nocase(link, "http://") && !starts_with_ascii_nocase(link, "https://")) {
    return err("only http/https urls are allowed");
  }
  for (char c : link) {
    if (c == '\0' || c == '\n' || c == '\r' || c == '"') return err("invalid url characters");
  }
  return link;
}

std::string escape_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t len = 0;
  for (std::size_t i = 0; i < text.size(); i += len) {
    const char32_t cp = decode_at(text, i, len);
    out.append(text.substr(i, len));
    if (is_single_quote(cp)) out.append(text.substr(i, len));
  }
  return out;
}

Status open_url(std::string_view url, const std::vector<Launcher>& launchers) {
  auto link = check_url(url);
  if (!link) return std::move(link).take_error();
  const std::string owned(*link);
  for (const auto& launcher : launchers) {
    if (launcher.launch(owned)) return {};
  }
  return err("failed to open url with system browser");
}

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  // Backslashes are literal unless they precede a quote: double those, and
  // the run before the closing quote.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

namespace {

ProcessCommand with_arguments(std::string program, const std::vector<std::string>& args) {
  ProcessCommand cmd;
  cmd.command_line = quote_windows_argument(program);
  for (const auto& a : args) {
    cmd.command_line.push_back(' ');
    cmd.command_line += quote_windows_argument(a);
  }
  cmd.program = std::move(program);
  return cmd;
}

}  // namespace

ProcessCommand rundll32_command(std::string_view link) {
  return with_arguments("rundll32", {"url.dll,FileProtocolHandler", std::string(link)});
}

ProcessCommand powershell_command(std::string_view link) {
  std::string command = "Start-Process '" + escape_single_quotes(link) + "'";
  return with_arguments("powershell", {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                       "-Command", std::move(command)});
}

ProcessCommand cmd_command(std::string_view link) {
  ProcessCommand cmd;
  cmd.program = "cmd";
  cmd.command_line = "cmd /C start \"\" \"" + std::string(link) + "\"";
  return cmd;
}

std::vector<ProcessCommand> windows_program_commands(std::string_view link) {
  return {rundll32_command(link), powershell_command(link), cmd_command(link)};
}

}  // namespace qiron_lib::links
