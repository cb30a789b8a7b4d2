// Opening a web link in the user's browser: the body of qiron_open_url.
//
// The link is trimmed of Unicode white space, must start with http:// or
// https:// (ASCII letters compared case-insensitively), must hold no NUL,
// line feed, carriage return or double quote, and is then handed, letter
// case unchanged, to a fixed list of launchers; the first that succeeds
// ends the command. No launcher hands the link to a shell that could read
// its characters: programs get it as an argument of their own, and the one
// command interpreter on the list gets it as one double-quoted literal.
//
// Launchers, in order:
//   Windows: the system's default-browser facility, then the programs
//            rundll32, powershell and cmd (command lines built here by pure
//            functions; the Windows backend starts them with
//            kCreateNoWindow and does not wait for them).
//   here:    the desktop's default-browser facility (GIO), then xdg-open
//            started with an argument vector.
// Nothing is logged; failures of one launcher are dropped and the next is
// tried. The command keeps no state and runs on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qiron_lib::links {

// The checks before any launcher runs: the link trimmed of White_Space
// characters, or "empty url", "only http/https urls are allowed" or
// "invalid url characters".
Result<std::string_view> check_url(std::string_view url);

// `text` with each character that PowerShell reads as a single quote
// (U+0027, U+2018, U+2019, U+201A, U+201B) written twice; nothing else
// changes.
std::string escape_single_quotes(std::string_view text);

// One way of opening the link: success or a reason (the reason is dropped).
struct Launcher {
  std::string_view name;
  Status (*launch)(const std::string& link);
};

// The whole command over a list of launchers: null-equivalent success, or
// one of the four message texts.
Status open_url(std::string_view url, const std::vector<Launcher>& launchers);

// The launchers of this platform, in order.
const std::vector<Launcher>& system_launchers();

// --- Windows programs --------------------------------------------------------

// CREATE_NO_WINDOW: a console program started with it gets no console window.
inline constexpr uint32_t kCreateNoWindow = 0x08000000;

// A process to create: the program looked up by name and the complete
// command line handed to the system (program name first).
struct ProcessCommand {
  std::string program;
  std::string command_line;
  uint32_t creation_flags = kCreateNoWindow;
};

// One argument quoted so that the C runtime's (CommandLineToArgvW's)
// splitting gives it back unchanged.
std::string quote_windows_argument(std::string_view arg);

// rundll32 url.dll,FileProtocolHandler <link>
ProcessCommand rundll32_command(std::string_view link);

// powershell -NoProfile -NonInteractive -WindowStyle Hidden -Command
// "Start-Process '<escape_single_quotes(link)>'"
ProcessCommand powershell_command(std::string_view link);

// cmd /C start "" "<link>": the interpreter runs its start command with an
// empty title, and the link, which holds no double quote, is one quoted
// literal in which &, |, <, > and ^ are not operators. The line is written
// as is: cmd does not follow the C runtime's quoting rules.
ProcessCommand cmd_command(std::string_view link);

// The Windows list's program launchers, which follow its default-browser
// facility: rundll32, powershell, then cmd.
std::vector<ProcessCommand> windows_program_commands(std::string_view link);

// --- this desktop -----------------------------------------------------------

// The desktop's default handler for the link's scheme (GIO).
Status launch_default_browser(const std::string& link);

// Starts `argv` (argv[0] looked up on PATH) without a shell and without
// waiting; success means the process started. The child is reaped by the
// main loop when it ends.
Status spawn_program(const std::vector<std::string>& argv);

// xdg-open with the link as its one argument.
Status launch_xdg_open(const std::string& link);

}  // namespace qiron_lib::links
