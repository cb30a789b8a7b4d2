// The resolved permission table; see permissions.h.
//
// Every grant here is for local content in a window matching "main". The
// framework's own window commands that change a window (close, destroy)
// exist but are deliberately absent, so the page's fallback close is
// refused.
#include "permissions.h"

#include <string>
#include <unordered_map>

namespace qiron_lib {
namespace {

struct Grant {
  bool local_only;
  std::vector<std::string_view> windows;
};

constexpr std::string_view kMainWindow = "main";

// The framework's core default set, as far as this framework has commands.
const std::vector<std::string_view>& core_default_set() {
  static const std::vector<std::string_view> keys = {
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
  };
  return keys;
}

const std::unordered_map<std::string, std::vector<Grant>>& resolved_table() {
  static const auto table = [] {
    std::unordered_map<std::string, std::vector<Grant>> t;
    const Grant main_local{true, {kMainWindow}};
    for (auto key : application_commands()) t[std::string(key)].push_back(main_local);
    for (auto key : core_default_set()) t[std::string(key)].push_back(main_local);
    return t;
  }();
  return table;
}

}  // namespace

const std::vector<std::string_view>& application_commands() {
  static const std::vector<std::string_view> commands = {
      "qiron_force_close",        "qiron_close_ack",          "qiron_open_url",
      "qiron_db_ping",            "qiron_db_get",             "qiron_db_set",
      "qiron_db_remove",          "qiron_db_keys",            "qiron_db_set_batch",
      "qiron_trades_get_all",     "qiron_trades_replace_all", "qiron_trades_count",
      "qiron_mt_ea_inbox_path",   "qiron_mt_ea_inbox_read",   "qiron_mt_ea_inbox_list",
      "qiron_mt_ea_inbox_read_file", "qiron_mt_ea_read_shot", "qiron_mt_is_running",
      "qiron_db_status",
  };
  return commands;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point for '*'.
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[s])) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_command_allowed(std::string_view key, std::string_view window_label, bool local) {
  const auto& table = resolved_table();
  auto it = table.find(std::string(key));
  if (it == table.end()) return false;
  for (const auto& grant : it->second) {
    if (grant.local_only && !local) continue;
    for (auto pattern : grant.windows) {
      if (label_matches(pattern, window_label)) return true;
    }
  }
  return false;
}

}  // namespace qiron_lib
