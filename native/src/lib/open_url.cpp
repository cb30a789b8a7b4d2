// qiron_open_url: the checks on the link, the Windows command lines and the
// walk over the launchers. The launchers of this desktop are in
// open_url_posix.cpp.
#include "open_url.h"

#include <cstddef>

#include <utility>

#include "text/unicode.h"

namespace qiron_lib::links {
namespace {

// Checks a link, tries it on launchers, and builds the Windows command lines. open_url runs
// check_url, copies the checked view into an owned string and tries each launcher in list order
// until one succeeds. The program commands pass each argument through quote_windows_argument,
// while the cmd line is assembled literally with the link in double quotes; the double-quote ban
// in check_url keeps that quote from being closed early.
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

Result<std::string_view> check_url(std::string_view url) {
  // The result is a view into `url` and lives only as long as it does.
  const std::string_view link = text::trim_white_space(url);
  if (link.empty()) return err("empty url");
  if (!starts_with_ascii_nocase(link, "http://") && !starts_with_ascii_nocase(link, "https://")) {
    return err("only http/https urls are allowed");
  }
  for (char c : link) {
    // A double quote would end the quoted link on the cmd line.
    if (c == '\0' || c == '\n' || c == '\r' || c == '"') return err("invalid url characters");
  }
  return link;
}

std::string escape_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // Copying whole code points keeps multi-byte characters intact: "it’s" becomes "it’’s".
    const char32_t cp = text::next_code_point(text, i);
    const std::string_view character = text.substr(start, i - start);
    out.append(character);
    if (is_single_quote(cp)) out.append(character);
  }
  return out;
}

Status open_url(std::string_view url, const std::vector<Launcher>& launchers) {
  auto link = check_url(url);
  if (!link) return std::move(link).take_error();
  // Launchers take a std::string, so the view is copied once before the loop.
  const std::string owned(*link);
  for (const auto& launcher : launchers) {
    if (launcher.launch(owned)) return {};
  }
  return err("failed to open url with system browser");
}

std::string quote_windows_argument(std::string_view arg) {
  // An empty argument is still quoted, giving "".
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
      // One backslash before a quote: `a\"b` becomes "a\\\"b", which splits back to a\"b.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote must stay unescaped: `a b\` becomes "a b\\".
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
  // In a single-quoted PowerShell literal a doubled quote stands for one.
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
  // This order is the fallback order after the default-browser facility.
  return {rundll32_command(link), powershell_command(link), cmd_command(link)};
}

}  // namespace qiron_lib::links
