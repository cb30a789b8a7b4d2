// The command table and the dispatcher; see commands.h.
#include "commands.h"

#include <exception>
#include <string>

namespace qiron_lib {

const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> rows;
    for (auto* family : {&store_commands, &trade_commands, &bridge_commands, &window_commands}) {
      auto part = (*family)();
      rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
  }();
  return table;
}

bool dispatch_command(qiron_host::Request& request) {
  const CommandEntry* entry = nullptr;
  for (const auto& row : command_table()) {
    if (row.name == request.command) {  // exact, byte for byte
      entry = &row;
      break;
    }
  }
  if (entry == nullptr) return false;

  AppDb* db = nullptr;
  if (entry->needs_state) {
    db = request.state ? request.state->get<AppDb>(AppDb::kTypeName) : nullptr;
    if (db == nullptr) {
      request.reply.reject("state not managed for field `state` on command `" +
                           std::string(entry->name) + "`");
      return true;
    }
  }
  // Bodies report failures as texts; an exception here is a fault (say, an
  // allocation that failed). It still gets its one reply instead of
  // unwinding into the event loop, and a lock held while it flew stays
  // poisoned (see app_db.h).
  try {
    const RequestArgs args(request);
    Call call{entry->name, args, db, request};
    auto result = entry->run(call);
    if (result && call.answers_text) {
      request.reply.resolve_text(std::move(result).value());
    } else if (result) {
      request.reply.resolve(std::move(result).value());
    } else {
      request.reply.reject(std::move(result).take_error().text);
    }
  } catch (const std::exception& e) {
    request.reply.reject("command " + std::string(entry->name) + " failed: " + e.what());
  } catch (...) {
    request.reply.reject("command " + std::string(entry->name) + " failed");
  }
  return true;
}

}  // namespace qiron_lib
