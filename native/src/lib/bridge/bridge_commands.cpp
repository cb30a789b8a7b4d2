// Rows of the command table for the advisor's inbox, its screenshots and
// the terminal check. None of them takes state.
#include "../commands.h"
#include "../json/reply.h"
#include "inbox.h"
#include "screenshot.h"
#include "terminal.h"

namespace qiron_lib {
namespace {

// Shared by the text-returning rows. An error from the bridge call passes back unchanged, and a
// success is made into the reply by text_value with the call.
Result<std::string> text_reply(Call& call, Result<std::string> r) {
  if (!r) return std::move(r).take_error();
  return text_value(call, std::move(r).value());
}

Result<std::string> run_inbox_path(Call& call) { return text_reply(call, bridge::inbox_path()); }

Result<std::string> run_inbox_read(Call& call) { return text_reply(call, bridge::inbox_read()); }

Result<std::string> run_inbox_list(Call&) {
  auto r = bridge::inbox_list();
  if (!r) return std::move(r).take_error();
  // The list is encoded by encode_inbox_entries rather than text_value, so its reply has that
  // function's shape.
  return bridge::encode_inbox_entries(*r);
}

Result<std::string> run_inbox_read_file(Call& call) {
  // A missing or non-text "name" returns the argument reader's error before the inbox is touched.
  auto name = call.args.text(call.command, "name");
  if (!name) return std::move(name).take_error();
  return text_reply(call, bridge::inbox_read_file(*name));
}

Result<std::string> run_read_shot(Call& call) {
  auto rel_path = call.args.text(call.command, "relPath");
  if (!rel_path) return std::move(rel_path).take_error();
  return text_reply(call, bridge::read_shot(*rel_path));
}

Result<std::string> run_is_running(Call&) {
  auto r = bridge::terminal_running();
  if (!r) return std::move(r).take_error();
  // The boolean goes back as its JSON text.
  return json::encode_bool(*r);
}

}  // namespace

// Each row pairs the command name the page sends with its runner; each call builds and returns a
// new table.
std::vector<CommandEntry> bridge_commands() {
  return {
      {"qiron_mt_ea_inbox_path", false, run_inbox_path},
      {"qiron_mt_ea_inbox_read", false, run_inbox_read},
      {"qiron_mt_ea_inbox_list", false, run_inbox_list},
      {"qiron_mt_ea_inbox_read_file", false, run_inbox_read_file},
      {"qiron_mt_ea_read_shot", false, run_read_shot},
      {"qiron_mt_is_running", false, run_is_running},
  };
}

}  // namespace qiron_lib
