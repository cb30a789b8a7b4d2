// The resolved permission table: the eighteen commands and the granted
// built-in event commands, for local content in the window "main" only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/permissions.h"

namespace qiron_lib {
namespace {

const std::vector<std::string> kCommands = {
    "qiron_force_close",        "qiron_close_ack",        "qiron_open_url",
    "qiron_db_ping",            "qiron_db_get",           "qiron_db_set",
    "qiron_db_remove",          "qiron_db_keys",          "qiron_db_set_batch",
    "qiron_trades_get_all",     "qiron_trades_replace_all", "qiron_trades_count",
    "qiron_mt_ea_inbox_path",   "qiron_mt_ea_inbox_read", "qiron_mt_ea_inbox_list",
    "qiron_mt_ea_inbox_read_file", "qiron_mt_ea_read_shot", "qiron_mt_is_running",
};

TEST(Permissions, ApplicationPermissionListsTheEighteenCommandsInOrder) {
  const auto& listed = application_commands();
  ASSERT_EQ(listed.size(), kCommands.size());
  for (std::size_t i = 0; i < kCommands.size(); ++i) EXPECT_EQ(listed[i], kCommands[i]) << i;
}

TEST(Permissions, EveryCommandIsGrantedToTheMainWindowsLocalPageOnly) {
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
  std::vector<std::string> keys = kCommands;
  for (auto k : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"}) {
    keys.push_back(k);
  }
  for (const auto& key : keys) {
    for (const auto& c : callers) {
      EXPECT_EQ(is_command_allowed(key, c.label, c.local), c.allowed)
          << key << " from [" << c.label << "] local=" << c.local;
    }
  }
}

TEST(Permissions, NearMissesAndWindowChangesAreRefused) {
  std::vector<std::string> refused = {
      "plugin:window|close", "plugin:window|destroy", "plugin:window|hide", "plugin:window|minimize",
      "plugin:window|set_title", "plugin:webview|create_webview_window", "plugin:event|Listen",
      "plugin:event|listen ", "event|listen", "listen", "", "qiron_db_ge", "qiron_unknown",
  };
  for (const auto& name : kCommands) {
    std::string upper = name;
    upper[0] = 'Q';
    refused.push_back(upper);
    refused.push_back(name + " ");
    refused.push_back(" " + name);
    refused.push_back(name + "\n");
    refused.push_back(name.substr(0, name.size() - 1));
    refused.push_back(name + std::string(1, '\0'));
  }
  for (const auto& key : refused) {
    EXPECT_FALSE(is_command_allowed(key, "main", true)) << "[" << key << "]";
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
