// Rows of the command table for the key-value store, the ping and the
// store's status.
#include "../commands.h"
#include "../json/reply.h"
#include "kv.h"

namespace qiron_lib {
namespace {

// The "ok|path" string goes through text_value, as the stored values of get do.
Result<std::string> run_ping(Call& call) {
  auto r = store::db_ping(*call.db);
  if (!r) return std::move(r).take_error();
  return text_value(call, std::move(r).value());
}

// The status is already a JSON object, so it is returned as is and reads no arguments.
Result<std::string> run_status(Call& call) { return store::db_status(*call.db); }

Result<std::string> run_get(Call& call) {
  auto key = call.args.text(call.command, "key");
  if (!key) return std::move(key).take_error();
  auto r = store::db_get(*call.db, *key);
  if (!r) return std::move(r).take_error();
  // An absent key answers JSON null, so it stays distinct from a stored empty string, which still
  // goes through text_value.
  if (!*r) return json::encode_null();
  return text_value(call, std::move(**r));
}

Result<std::string> run_set(Call& call) {
  auto key = call.args.text(call.command, "key");
  if (!key) return std::move(key).take_error();
  // Both arguments are read before the store is touched, so a missing value stops the call with
  // nothing written.
  auto value = call.args.text(call.command, "value");
  if (!value) return std::move(value).take_error();
  if (auto st = store::db_set(*call.db, *key, *value); !st) return std::move(st).take_error();
  return json::encode_null();
}

Result<std::string> run_remove(Call& call) {
  auto key = call.args.text(call.command, "key");
  if (!key) return std::move(key).take_error();
  if (auto st = store::db_remove(*call.db, *key); !st) return std::move(st).take_error();
  return json::encode_null();
}

// The keys come back as a JSON array of texts, in the order db_keys gives them.
Result<std::string> run_keys(Call& call) {
  auto r = store::db_keys(*call.db);
  if (!r) return std::move(r).take_error();
  return json::encode_texts(*r);
}

}  // namespace

// Each row ties one qiron_db_* command name to its handler above.
std::vector<CommandEntry> store_commands() {
  return {
      {"qiron_db_ping", true, run_ping},
      {"qiron_db_status", true, run_status},
      {"qiron_db_get", true, run_get},
      {"qiron_db_set", true, run_set},
      {"qiron_db_remove", true, run_remove},
      {"qiron_db_keys", true, run_keys},
  };
}

}  // namespace qiron_lib
