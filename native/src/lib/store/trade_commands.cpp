// Rows of the command table for the batch write and the trade table.
#include "../commands.h"
#include "../json/decode_errors.h"
#include "../json/reply.h"
#include "batch.h"
#include "trades.h"

namespace qiron_lib {
namespace {

// The "entries" argument must be present; a decode failure is wrapped by invalid_args with the
// argument and command names, while a store failure is passed on unchanged.
Result<std::string> run_set_batch(Call& call) {
  constexpr std::string_view kKey = "entries";
  auto entries = call.args.required(call.command, kKey);
  if (!entries) return std::move(entries).take_error();
  auto decoded = store::decode_kv_entries(*entries);
  if (!decoded) return err(json::invalid_args(kKey, call.command, decoded.error()));
  auto n = store::db_set_batch(*call.db, *decoded);
  if (!n) return std::move(n).take_error();
  // The reply is the count db_set_batch returns, encoded by encode_count.
  return json::encode_count(*n);
}

Result<std::string> run_get_all(Call& call) {
  auto text = store::trades_get_all(*call.db);
  if (!text) return std::move(text).take_error();
  // The whole trade list comes back as one text through text_value, as get's values do.
  return text_value(call, std::move(text).value());
}

Result<std::string> run_replace_all(Call& call) {
  // The "json" argument is taken as plain text and passed on unparsed; trades_replace_all works
  // with it, and its count is the reply.
  auto text = call.args.text(call.command, "json");
  if (!text) return std::move(text).take_error();
  auto n = store::trades_replace_all(*call.db, *text);
  if (!n) return std::move(n).take_error();
  return json::encode_count(*n);
}

Result<std::string> run_count(Call& call) {
  auto n = store::trades_count(*call.db);
  if (!n) return std::move(n).take_error();
  return json::encode_count(*n);
}

}  // namespace

// Each row ties one batch or trade command name to its handler above.
std::vector<CommandEntry> trade_commands() {
  return {
      {"qiron_db_set_batch", true, run_set_batch},
      {"qiron_trades_get_all", true, run_get_all},
      {"qiron_trades_replace_all", true, run_replace_all},
      {"qiron_trades_count", true, run_count},
  };
}

}  // namespace qiron_lib
