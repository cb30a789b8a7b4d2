// qiron_open_url: the checks on the link, the Windows command lines (read
// back with the splitting rules of their programs) and the launchers of
// this desktop, run in a child process with a controlled environment.
#include "lib/open_url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/text/utf8.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace qiron_lib::links;
using namespace std::string_literals;

// ---------------------------------------------------------------- checks --

TEST(OpenUrl, Checks) {
  struct Case {
    std::string url;
    bool ok;
    std::string want;  // the trimmed link, or the message
  };
  const Case cases[] = {
      {"  HTTPS://Example.COM/Path?Q=1  ", true, "HTTPS://Example.COM/Path?Q=1"},
      {"\t\n\v\f\r http://a.example/ \r\n", true, "http://a.example/"},
      {"\u00A0\u3000\u2028http://a.example/x\u2029\u0085\u205F", true, "http://a.example/x"},
      {"hTtP://mixed.example", true, "hTtP://mixed.example"},
      {"http://", true, "http://"},
      {"https://", true, "https://"},
      {"http://a\tb.example/", true, "http://a\tb.example/"},
      {"http://a b.example/", true, "http://a b.example/"},
      {"http://x/\u2019'&|^%<>", true, "http://x/\u2019'&|^%<>"},
      {"mailto:someone@example.com", false, "only http/https urls are allowed"},
      {"file:///etc/passwd", false, "only http/https urls are allowed"},
      {"ftp://example.com/", false, "only http/https urls are allowed"},
      {"http:/x", false, "only http/https urls are allowed"},
      {"http:", false, "only http/https urls are allowed"},
      {"javascript:alert(1)", false, "only http/https urls are allowed"},
      {"\u200Bhttp://x", false, "only http/https urls are allowed"},  // not white space
      {"\uFEFFhttp://x", false, "only http/https urls are allowed"},  // not white space
      {"\u180Ehttp://x", false, "only http/https urls are allowed"},  // not white space
      {"http://a\"b", false, "invalid url characters"},
      {"http://a\nb", false, "invalid url characters"},
      {"http://a\rb", false, "invalid url characters"},
      {"http://a\0b"s, false, "invalid url characters"},
      {"", false, "empty url"},
      {" \t\n\u2003\u3000 ", false, "empty url"},
  };
  for (const auto& c : cases) {
    auto r = check_url(c.url);
    ASSERT_EQ(r.ok(), c.ok) << "url [" << c.url << "]";
    EXPECT_EQ(r.ok() ? std::string(*r) : r.error(), c.want) << "url [" << c.url << "]";
  }
}

// The White_Space property itself is the text helpers' (text_decode_test);
// here, that the check trims by it, from both ends, several at a time.
TEST(OpenUrl, CheckTrimsWhiteSpaceCharactersAndNothingElse) {
  const char32_t white[] = {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2007, 0x2028, 0x3000};
  for (char32_t cp : white) {
    std::string ws;
    qiron_lib::text::append_utf8(ws, cp);
    const std::string url = ws + ws + "http://x" + ws;  // check_url answers a view into it
    auto r = check_url(url);
    ASSERT_TRUE(r.ok()) << std::hex << static_cast<uint32_t>(cp) << ": " << r.error();
    EXPECT_EQ(*r, "http://x") << std::hex << static_cast<uint32_t>(cp);
  }
  // Kept at the end, these stay part of the link (NUL is refused there);
  // at the start they hide the scheme.
  const char32_t not_white[] = {0x00, 0x1F, 0x7F, 0x180E, 0x200B, 0xFEFF, 0x21};
  for (char32_t cp : not_white) {
    std::string s;
    qiron_lib::text::append_utf8(s, cp);
    const std::string tail_url = "http://x" + s, head_url = s + "http://x";
    auto tail = check_url(tail_url);
    if (cp == 0) {
      EXPECT_EQ(tail.ok() ? "ok" : tail.error(), "invalid url characters");
    } else {
      ASSERT_TRUE(tail.ok()) << std::hex << static_cast<uint32_t>(cp) << ": " << tail.error();
      EXPECT_EQ(*tail, "http://x" + s) << std::hex << static_cast<uint32_t>(cp);
    }
    auto head = check_url(head_url);
    EXPECT_EQ(head.ok() ? "ok" : head.error(), "only http/https urls are allowed")
        << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(OpenUrl, EscapeSingleQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"http://x/", "http://x/"},
      {"'", "''"},
      {"a'b''c", "a''b''''c"},
      {"\u2018\u2019\u201A\u201B", "\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B"},
      {"\u201C\u201D`$(x)\"", "\u201C\u201D`$(x)\""},  // double quotes and the rest unchanged
      {"\u2017\u201C", "\u2017\u201C"},                // neighbours of the range
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape_single_quotes(in), want) << "[" << in << "]";
}

// ------------------------------------------------------- launcher order --

std::vector<std::string> g_calls;
bool g_second_succeeds = true;

qiron_lib::Status first_fails(const std::string& link) {
  g_calls.push_back("first:" + link);
  return qiron_lib::err("no handler");
}
qiron_lib::Status second(const std::string& link) {
  g_calls.push_back("second:" + link);
  if (g_second_succeeds) return {};
  return qiron_lib::err("not found");
}
qiron_lib::Status third(const std::string& link) {
  g_calls.push_back("third:" + link);
  return {};
}

TEST(OpenUrl, TriesLaunchersInOrderUntilOneSucceeds) {
  struct Case {
    bool second_succeeds;
    std::vector<Launcher> launchers;
    bool ok;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, {{"1", first_fails}, {"2", second}, {"3", third}}, true,
       {"first:HTTP://X/a", "second:HTTP://X/a"}},
      {false, {{"1", first_fails}, {"2", second}, {"3", third}}, true,
       {"first:HTTP://X/a", "second:HTTP://X/a", "third:HTTP://X/a"}},
      {false, {{"1", first_fails}, {"2", second}}, false, {"first:HTTP://X/a", "second:HTTP://X/a"}},
      {true, {}, false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    g_calls.clear();
    g_second_succeeds = c.second_succeeds;
    auto st = open_url(" \u00A0HTTP://X/a\u3000", c.launchers);
    EXPECT_EQ(st.ok(), c.ok) << "case " << n;
    if (!c.ok) {
      EXPECT_EQ(st.error(), "failed to open url with system browser") << "case " << n;
    }
    EXPECT_EQ(g_calls, c.calls) << "case " << n;
    ++n;
  }
  // A refused link reaches no launcher.
  g_calls.clear();
  EXPECT_EQ(open_url("ftp://x", {{"1", first_fails}}).error(), "only http/https urls are allowed");
  EXPECT_TRUE(g_calls.empty());
}

// ------------------------------------------------------ Windows commands --

// The C runtime's splitting of a command line (CommandLineToArgvW rules for
// arguments after the first).
std::vector<std::string> split_windows_command_line(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t bs = 0;
      while (i < line.size() && line[i] == '\\') { ++bs; ++i; }
      if (i < line.size() && line[i] == '"') {
        arg.append(bs / 2, '\\');
        if (bs % 2) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(bs, '\\');
        if (i < line.size() && bs == 0) arg.push_back(line[i++]);
      }
    }
    out.push_back(arg);
  }
  return out;
}

// The content of one PowerShell single-quoted literal at the start of
// `text`, and what follows it; any of the five single quotes doubled stands
// for itself, a lone one ends the literal.
bool read_powershell_literal(const std::string& text, std::string& content, std::string& rest) {
  const std::string quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  auto quote_at = [&](std::size_t i) -> std::size_t {
    for (const auto& q : quotes) {
      if (text.compare(i, q.size(), q) == 0) return q.size();
    }
    return 0;
  };
  std::size_t i = quote_at(0);
  if (i == 0) return false;
  content.clear();
  while (i < text.size()) {
    if (std::size_t q = quote_at(i)) {
      if (std::size_t q2 = quote_at(i + q)) {
        content.append(text, i, q);
        i += q + q2;
        continue;
      }
      rest = text.substr(i + q);
      return true;
    }
    content.push_back(text[i++]);
  }
  return false;
}

const std::string kTrickyLinks[] = {
    "http://example.com/",
    "https://example.com/a b?c=d&e=f",
    "http://x/it's",
    "http://x/\u2018left\u2019right\u201Alow\u201Brev",
    "http://x/''",
    "http://x/a&calc.exe|more^x%PATH%<in>out(y)",
    "http://x/back\\slash\\",
    "http://x/tab\there",
    "http://x/$(Get-Date)`n;exit",
};

TEST(OpenUrl, QuoteWindowsArgumentRoundTrips) {
  const std::string args[] = {"", "plain", "two words", "tab\tin", "q\"uote", "end\\", "\\\\\"x",
                              "a\\\\b", "trailing \\\\", "\"\""};
  for (const auto& a : args) {
    auto back = split_windows_command_line("prog " + quote_windows_argument(a));
    ASSERT_EQ(back.size(), 2u) << "[" << a << "]";
    EXPECT_EQ(back[1], a) << "[" << a << "]";
  }
}

TEST(OpenUrl, Rundll32Command) {
  for (const auto& link : kTrickyLinks) {
    const auto cmd = rundll32_command(link);
    EXPECT_EQ(cmd.program, "rundll32");
    EXPECT_EQ(cmd.creation_flags, 0x08000000u);
    EXPECT_EQ(split_windows_command_line(cmd.command_line),
              (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", link}))
        << cmd.command_line;
  }
}

TEST(OpenUrl, PowershellCommandStartsExactlyTheLink) {
  for (const auto& link : kTrickyLinks) {
    const auto cmd = powershell_command(link);
    EXPECT_EQ(cmd.program, "powershell");
    EXPECT_EQ(cmd.creation_flags, 0x08000000u);
    const auto args = split_windows_command_line(cmd.command_line);
    ASSERT_EQ(args.size(), 7u) << cmd.command_line;
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
              (std::vector<std::string>{"powershell", "-NoProfile", "-NonInteractive", "-WindowStyle",
                                        "Hidden", "-Command"}));
    const std::string prefix = "Start-Process ";
    ASSERT_EQ(args[6].compare(0, prefix.size(), prefix), 0) << args[6];
    std::string content, rest;
    ASSERT_TRUE(read_powershell_literal(args[6].substr(prefix.size()), content, rest)) << args[6];
    EXPECT_EQ(content, link) << args[6];
    EXPECT_EQ(rest, "") << args[6] << ": nothing may follow the literal";
  }
  // Each quote character is doubled inside the literal.
  EXPECT_EQ(powershell_command("http://x/'\u2018\u2019\u201A\u201B").command_line,
            "powershell -NoProfile -NonInteractive -WindowStyle Hidden -Command "
            "\"Start-Process 'http://x/''\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B'\"");
}

// cmd's reading of a line: a double quote toggles quoting; outside quotes,
// & | < > are operators and ^ escapes the next character. Returns the
// tokens of the first command and whether any operator or escape was seen.
std::vector<std::string> split_cmd_line(const std::string& line, bool& operators_seen) {
  std::vector<std::string> tokens;
  std::string cur;
  bool quoted = false, in_token = false;
  operators_seen = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      cur.push_back(c);
      in_token = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_token) tokens.push_back(cur);
      cur.clear();
      in_token = false;
    } else {
      if (!quoted && (c == '&' || c == '|' || c == '<' || c == '>' || c == '^')) operators_seen = true;
      cur.push_back(c);
      in_token = true;
    }
  }
  if (in_token) tokens.push_back(cur);
  if (quoted) operators_seen = true;  // an open quote would swallow the rest
  return tokens;
}

TEST(OpenUrl, CmdCommandTakesTheLinkAsOneLiteral) {
  for (const auto& link : kTrickyLinks) {
    if (link.find('\t') != std::string::npos || link.find(' ') != std::string::npos) {
      // Spaces inside quotes stay in the one token too.
    }
    const auto cmd = cmd_command(link);
    EXPECT_EQ(cmd.program, "cmd");
    EXPECT_EQ(cmd.creation_flags, 0x08000000u);
    bool operators = true;
    const auto tokens = split_cmd_line(cmd.command_line, operators);
    EXPECT_FALSE(operators) << cmd.command_line;
    EXPECT_EQ(tokens, (std::vector<std::string>{"cmd", "/C", "start", "\"\"", "\"" + link + "\""}))
        << cmd.command_line;
  }
  EXPECT_EQ(cmd_command("http://x/a&b|c^d%e%").command_line,
            "cmd /C start \"\" \"http://x/a&b|c^d%e%\"");
}

TEST(OpenUrl, WindowsProgramsInOrder) {
  const auto cmds = windows_program_commands("http://x/");
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].program, "rundll32");
  EXPECT_EQ(cmds[1].program, "powershell");
  EXPECT_EQ(cmds[2].program, "cmd");
}

// ------------------------------------------------------ this desktop --

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// A stand-in program that records its argument count, its arguments (each
// followed by NUL) and the program that started it, then renames the
// record into place so a reader never sees half of it.
void write_recorder(const fs::path& program, const fs::path& record) {
  write_file(program,
             "#!/bin/sh\n"
             "r='" + record.string() + "'\n"
             "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$r.args.tmp\"\n"
             "/bin/readlink /proc/$PPID/exe > \"$r.parent.tmp\"\n"
             "/bin/mv \"$r.parent.tmp\" \"$r.parent\"\n"
             "/bin/mv \"$r.args.tmp\" \"$r.args\"\n",
             true);
}

bool wait_for(const fs::path& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct Desktop {
  qiron_test::TempDir tmp;
  fs::path bin() const { return tmp.path() / "bin"; }
  fs::path data() const { return tmp.path() / "data"; }
  fs::path config() const { return tmp.path() / "config"; }
  fs::path work() const { return tmp.path() / "work"; }
  fs::path xdg_record() const { return tmp.path() / "xdg-open"; }
  fs::path browser_record() const { return tmp.path() / "browser"; }

  Desktop() {
    fs::create_directories(bin());
    fs::create_directories(data() / "applications");
    fs::create_directories(config());
    fs::create_directories(work());
  }
  void add_xdg_open() { write_recorder(bin() / "xdg-open", xdg_record()); }
  // A desktop browser registered as the default for http and https.
  void add_default_browser() {
    write_recorder(tmp.path() / "test-browser", browser_record());
    write_file(data() / "applications" / "qiron-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" +
                   (tmp.path() / "test-browser").string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file(config() / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=qiron-test-browser.desktop\n"
               "x-scheme-handler/https=qiron-test-browser.desktop\n");
  }

  // Runs open_url with the system launchers in a child process whose
  // desktop is this one (GIO reads its configuration once per process).
  // Returns the child's outcome: "ok" or the error text.
  std::string open_in_child(const std::string& url, const fs::path& wait_record) {
    const fs::path outcome = tmp.path() / "outcome";
    const pid_t pid = fork();
    if (pid == 0) {
      // Only our stand-ins are on PATH: the system's xdg-open can never run.
      setenv("PATH", bin().c_str(), 1);
      setenv("HOME", tmp.path().c_str(), 1);
      setenv("XDG_DATA_HOME", data().c_str(), 1);
      setenv("XDG_DATA_DIRS", data().c_str(), 1);
      setenv("XDG_CONFIG_HOME", config().c_str(), 1);
      setenv("XDG_CONFIG_DIRS", config().c_str(), 1);
      setenv("GIO_USE_VFS", "local", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      if (chdir(work().c_str()) != 0) _exit(3);
      auto st = open_url(url, system_launchers());
      std::ofstream(outcome) << (st ? std::string("ok") : st.error());
      // Stay alive until the started program has seen who its parent is.
      if (st && !wait_record.empty()) wait_for(wait_record.string() + ".args");
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return read_file(outcome);
  }
};

std::pair<int, std::vector<std::string>> read_record(const fs::path& record) {
  const std::string text = read_file(record.string() + ".args");
  const auto nl = text.find('\n');
  std::vector<std::string> args;
  std::size_t at = nl + 1;
  while (at < text.size()) {
    const auto end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return {std::stoi(text.substr(0, nl)), args};
}

const std::string kShellBait = "http://x/a b;/usr/bin/touch${IFS}pwned1$(/usr/bin/touch pwned2)`/usr/bin/touch pwned3`"
    "&/usr/bin/touch pwned4|'*?~\tend";

TEST(OpenUrlDesktop, XdgOpenGetsTheTrimmedLinkAsItsOneArgumentWithoutShell) {
  Desktop d;
  d.add_xdg_open();  // no default browser: GIO has no handler for http
  const std::string url = " \u00A0HTTP://Example.COM/" + kShellBait.substr(9) + "\u3000 ";
  const std::string link = "HTTP://Example.COM/" + kShellBait.substr(9);
  ASSERT_EQ(d.open_in_child(url, d.xdg_record()), "ok");
  ASSERT_TRUE(wait_for(d.xdg_record().string() + ".args"));
  const auto [count, args] = read_record(d.xdg_record());
  EXPECT_EQ(count, 1);
  EXPECT_EQ(args, std::vector<std::string>{link});
  // Started by the test process itself, not by a shell in between.
  std::string parent = read_file(d.xdg_record().string() + ".parent");
  if (!parent.empty() && parent.back() == '\n') parent.pop_back();
  EXPECT_EQ(fs::path(parent), fs::canonical("/proc/self/exe"));
  for (const char* f : {"pwned1", "pwned2", "pwned3", "pwned4"}) {
    EXPECT_FALSE(fs::exists(d.work() / f)) << f << ": a shell read the link";
  }
  EXPECT_FALSE(fs::exists(d.browser_record().string() + ".args"));
}

TEST(OpenUrlDesktop, DefaultBrowserComesFirst) {
  Desktop d;
  d.add_xdg_open();
  d.add_default_browser();
  const std::string link = "https://example.com/path?a=1&b='2'";
  ASSERT_EQ(d.open_in_child("\t" + link + "\n", d.browser_record()), "ok");
  ASSERT_TRUE(wait_for(d.browser_record().string() + ".args"));
  const auto [count, args] = read_record(d.browser_record());
  EXPECT_EQ(count, 1);
  EXPECT_EQ(args, std::vector<std::string>{link});
  EXPECT_FALSE(fs::exists(d.xdg_record().string() + ".args")) << "xdg-open ran after a success";
}

TEST(OpenUrlDesktop, NoLauncherLeft) {
  Desktop d;  // no handler, and no xdg-open on PATH
  EXPECT_EQ(d.open_in_child("http://example.com/", {}), "failed to open url with system browser");
}

}  // namespace
