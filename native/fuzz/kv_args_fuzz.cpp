// Arbitrary bytes as the argument object of each key-value command, through
// dispatch_command on an in-memory store. Every call must be answered
// exactly once, a refused call must leave kv as it was, and an accepted one
// must have followed the key and value rules.
//
// Input: the first byte picks the command; the rest is the argument text,
// or (when bit 3 of the first byte is set) a key and a value separated by
// the first 0xFF byte, written as the JSON strings of an argument object so
// that the fuzzer reaches the key and value rules without having to find
// JSON syntax first.
#include <simdjson.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "lib/json/canonical.h"
#include "lib/commands.h"
#include "lib/store/app_db.h"
#include "lib/store/database.h"
#include "lib/store/kv.h"
#include "lib/store/sqlite.h"

namespace {

using qiron_lib::AppDb;
using qiron_lib::store::Statement;

struct Row {
  std::string key, value;
  bool operator==(const Row&) const = default;
};

[[noreturn]] void fail(const char* what, std::string_view args, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s\nargs: %.*s\ndetail: %s\n", what, static_cast<int>(args.size()),
               args.data(), detail.c_str());
  std::abort();
}

AppDb& db() {
  static AppDb* instance = new AppDb(qiron_lib::store::open_memory_db());
  return *instance;
}

const qiron_host::StateRegistry& registry() {
  static auto* reg = [] {
    auto* r = new qiron_host::StateRegistry();
    r->manage<AppDb>(AppDb::kTypeName, std::shared_ptr<AppDb>(&db(), [](AppDb*) {}));
    return r;
  }();
  return *reg;
}

void exec(const char* sql) {
  auto guard = qiron_lib::lock_db(db());
  if (!guard || !qiron_lib::store::exec(guard->conn(), sql)) fail("setup", "", sql);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  auto guard = qiron_lib::lock_db(db());
  if (!guard) fail("lock", "", guard.error());
  auto stmt = Statement::prepare(guard->conn(), "SELECT key, value FROM kv ORDER BY key");
  if (!stmt) fail("prepare", "", stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) fail("step", "", row.error());
    if (!*row) break;
    out.push_back({std::string(stmt->column_text(0)), std::string(stmt->column_text(1))});
  }
  return out;
}

// The first "key"/"value" member as text, read with a parser of our own,
// independent of the argument decoding under test.
std::optional<std::string> member(std::string_view args, const char* name) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(args.data(), args.size()).get(root)) return std::nullopt;
  simdjson::dom::object obj;
  if (root.get_object().get(obj)) return std::nullopt;
  for (auto field : obj) {
    if (field.key != name) continue;
    std::string_view s;
    if (field.value.get_string().get(s)) return std::nullopt;
    return std::string(s);
  }
  return std::nullopt;
}

// One quoted member value on its own, or nullopt when it does not decode.
std::optional<std::string> piece(const std::string& quoted) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string_view s;
  if (parser.parse(quoted).get(root) || root.get_string().get(s)) return std::nullopt;
  return std::string(s);
}

bool valid_json(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  return parser.parse(text).get(root) == simdjson::SUCCESS;
}

const char* const kCommands[] = {"qiron_db_get", "qiron_db_set", "qiron_db_remove", "qiron_db_keys",
                                 "qiron_db_ping"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The ping works out (and creates) the data folder: keep it private.
  char tmpl[] = "/tmp/qiron-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  setenv("APPDATA", tmpl, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string command = kCommands[(data[0] & 7) % (sizeof kCommands / sizeof kCommands[0])];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string built, key_text, value_text;
  if (data[0] & 8) {
    const auto cut = rest.find('\xff');
    key_text = qiron_lib::json::quote(rest.substr(0, cut));
    built = "{\"key\":" + key_text;
    if (cut != std::string_view::npos) {
      value_text = qiron_lib::json::quote(rest.substr(cut + 1));
      built += ",\"value\":" + value_text;
    }
    built += "}";
    rest = built;
  }
  const std::string_view args = rest;

  // A small known table each time, so the comparison stays cheap.
  exec("DELETE FROM kv; INSERT INTO kv VALUES('a', '1', 1), ('k', 'v', 1), ('trades', '[]', 1);");
  const std::vector<Row> before = rows();

  int replies = 0;
  bool ok = false;
  std::string payload;
  bool handled;
  int late;
  {
    qiron_host::Request req;
    req.command = command;
    req.args_json = std::string(args);
    req.window_label = "main";
    req.local = true;
    req.state = &registry();
    req.reply = qiron_host::Reply([&](bool o, std::string p) {
      ++replies;
      ok = o;
      payload = std::move(p);
    });
    handled = qiron_lib::dispatch_command(req);
    late = replies;
  }
  if (!handled) fail("not handled", args, command);
  if (late != 1 || replies != 1) fail("not exactly one reply", args, std::to_string(replies));

  const std::vector<Row> after = rows();
  if (!ok) {
    if (after != before) fail("a refused call changed kv", args, payload);
    if (payload.empty()) fail("empty error text", args, command);
    return 0;
  }
  if (!valid_json(payload)) fail("reply is not JSON", args, payload);

  // An object with a member that does not decode is judged member by
  // member: the others still count. The pieces are known when the input was
  // built from them; otherwise only what holds whatever the members are.
  std::optional<std::string> key, value;
  if (valid_json(args)) {
    key = member(args, "key");
    value = member(args, "value");
  } else if (!built.empty()) {
    key = piece(key_text);
    if (!value_text.empty()) value = piece(value_text);
  } else {
    if (after.size() > before.size() + 1) fail("one call added more than one row", args, command);
    if (command != "qiron_db_set" && command != "qiron_db_remove" && after != before)
      fail("read-only command changed kv", args, command);
    return 0;
  }
  if (command == "qiron_db_set") {
    if (!key || !value) fail("set accepted without both texts", args, payload);
    if (key->empty() || key->size() > qiron_lib::store::kMaxKeyBytes || *key == "trades")
      fail("set accepted a refused key", args, *key);
    if (payload != "null") fail("set answered a value", args, payload);
    bool found = false;
    for (const auto& r : after) found |= r.key == *key && r.value == *value;
    if (!found) fail("set value not stored as sent", args, *key);
    if (after.size() < before.size() || after.size() > before.size() + 1) fail("set row count", args, *key);
  } else if (command == "qiron_db_get") {
    if (!key || key->empty() || key->size() > qiron_lib::store::kMaxKeyBytes) fail("get key rule", args, payload);
    if (after != before) fail("get changed kv", args, payload);
  } else if (command == "qiron_db_remove") {
    if (!key || key->empty()) fail("remove key rule", args, payload);
    for (const auto& r : after) {
      if (r.key == *key) fail("removed key still stored", args, *key);
    }
  } else if (after != before) {
    fail("read-only command changed kv", args, command);
  }
  return 0;
}
