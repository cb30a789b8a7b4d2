// The permission table by what it lets through: every command it grants is
// one that runs, only for local content in the window "main", and the names
// it does not grant, the framework's own window commands among them, are
// refused. The refusal text the page receives is proved in the real window
// (tests/e2e/test_foundation.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ipc.h"
#include "lib/permissions.h"
#include "support/bridge_fixture.h"
#include "support/command_call.h"

namespace qiron_lib {
namespace {

using qiron_test::Commands;
using qiron_test::Outcome;

// Every key the table grants to the main window's local page: the
// application's commands and the framework's built-ins that it lets through.
std::vector<std::string> granted_keys() {
  std::vector<std::string> keys;
  for (auto name : application_commands()) keys.emplace_back(name);
  for (const auto& key : qiron_host::builtin_command_keys()) {
    if (is_command_allowed(key, "main", true)) keys.push_back(key);
  }
  return keys;
}

TEST(Permissions, EveryGrantedApplicationCommandRuns) {
  qiron_test::AppDataFixture appdata;  // the inbox commands look into a temporary folder
  const Commands commands(qiron_test::memory_db());
  ASSERT_FALSE(application_commands().empty());
  // Arguments of the wrong type for every command that takes any, so that
  // nothing is written: each command answers once, with its value or its
  // own refusal, and none falls through as unknown.
  const std::string args = R"({"key":5,"value":5,"entries":5,"json":5,"url":5,"name":5,"relPath":5})";
  for (auto name : application_commands()) {
    EXPECT_TRUE(is_command_allowed(name, "main", true)) << name;
    const Outcome o = commands.call(std::string(name), args);
    EXPECT_TRUE(o.handled) << name << " is granted but the dispatcher does not know it";
    EXPECT_EQ(o.replies, 1) << name;
  }
}

TEST(Permissions, TheFrameworksWindowCommandsExistButAreNotGranted) {
  // The page's own close and destroy of its window must be refused; only the
  // event commands of the framework are let through.
  std::vector<std::string> refused;
  for (const auto& key : qiron_host::builtin_command_keys()) {
    if (!is_command_allowed(key, "main", true)) refused.push_back(key);
  }
  EXPECT_EQ(refused, (std::vector<std::string>{"plugin:window|close", "plugin:window|destroy"}));
}

TEST(Permissions, GrantsHoldForTheMainWindowsLocalPageOnly) {
  struct Caller {
    std::string label;
    bool local;
    bool allowed;
  };
  const std::vector<Caller> callers = {
      {"main", true, true},     {"main", false, false}, {"settings", true, false},
      {"Main", true, false},    {"main ", true, false}, {" main", true, false},
      {"", true, false},        {"mai", true, false},   {"main2", true, false},
  };
  for (const auto& key : granted_keys()) {
    for (const auto& c : callers) {
      EXPECT_EQ(is_command_allowed(key, c.label, c.local), c.allowed)
          << key << " from [" << c.label << "] local=" << c.local;
    }
  }
}

TEST(Permissions, NearMissesAreNeitherGrantedNorKnown) {
  const Commands commands(qiron_test::memory_db());
  std::vector<std::string> refused = {
      "plugin:window|hide", "plugin:window|minimize", "plugin:window|set_title",
      "plugin:webview|create_webview_window", "event|listen", "listen", "", "qiron_unknown",
  };
  for (const auto& name : granted_keys()) {
    std::string upper = name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    refused.push_back(upper);
    refused.push_back(name + " ");
    refused.push_back(" " + name);
    refused.push_back(name + "\n");
    refused.push_back(name.substr(0, name.size() - 1));
    refused.push_back(name + std::string(1, '\0'));
    refused.push_back(name + std::string(1, '\0') + "anything");
  }
  for (const auto& key : refused) {
    EXPECT_FALSE(is_command_allowed(key, "main", true)) << "[" << key << "]";
    const Outcome o = commands.call(key, R"({"key":"k"})");
    EXPECT_FALSE(o.handled) << "[" << key << "]";
    EXPECT_EQ(o.replies, 0) << "[" << key << "]";
  }
}

TEST(Permissions, LabelPatterns) {
  struct Case {
    std::string pattern, label;
    bool match;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},     {"main", "mai", false},      {"main", "mainx", false},
      {"main", "MAIN", false},    {"", "", true},               {"", "a", false},
      {"*", "", true},            {"*", "anything", true},      {"**", "x", true},
      {"?", "", false},           {"?", "a", true},             {"?", "ab", false},
      {"m?in", "main", true},     {"m?in", "moin", true},       {"m?in", "min", false},
      {"m*n", "mn", true},        {"m*n", "maaan", true},       {"m*n", "maaanx", false},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},   {"a*b*c", "abcbc", true},
      {"*main", "the-main", true}, {"main*", "main-2", true},   {"*a*", "bab", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << "[" << c.pattern << "] vs [" << c.label << "]";
  }
}

}  // namespace
}  // namespace qiron_lib
