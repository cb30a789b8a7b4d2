// The command table and dispatch_command, the one door from the page into
// the native core.
//
// Each family of commands (store, trades, bridge, window) contributes its
// rows through a function of its own; the table is their concatenation.
// A row's `run` takes its arguments in the table's order from the call's
// argument object, runs the body and returns the reply's JSON value (or,
// through text_value, the text that is the value) or the error text.
// dispatch_command fetches AppDb for rows that need it before any argument
// is read, and sends exactly one reply.
#pragma once

#include <string_view>
#include <vector>

#include "../host/host.h"
#include "request_args.h"
#include "result.h"
#include "store/app_db.h"

namespace qiron_lib {

struct Call {
  std::string_view command;
  const RequestArgs& args;
  AppDb* db;  // non-null exactly when the row needs state
  qiron_host::Request& request;
  // Set through text_value: the row's value is a text, which the page
  // receives as a string without it ever being written as JSON.
  bool answers_text = false;
};

// The value of a row whose result is a text (the text itself, not its JSON
// string literal).
inline Result<std::string> text_value(Call& call, std::string text) {
  call.answers_text = true;
  return text;
}

struct CommandEntry {
  std::string_view name;
  bool needs_state;
  Result<std::string> (*run)(Call& call);
};

// Rows of each family, in the order of the command table.
std::vector<CommandEntry> store_commands();
std::vector<CommandEntry> trade_commands();
std::vector<CommandEntry> bridge_commands();
std::vector<CommandEntry> window_commands();  // qiron_open_url, qiron_close_ack, qiron_force_close

// The whole table.
const std::vector<CommandEntry>& command_table();

// Handles one request: false (nothing sent) when the name is not in the
// table; true after exactly one reply.
bool dispatch_command(qiron_host::Request& request);

}  // namespace qiron_lib
