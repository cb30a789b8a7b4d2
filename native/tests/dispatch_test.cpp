// dispatch_command against a real AppDb: which names it handles, the
// refusals of argument decoding, the order in which arguments are taken,
// the encoding of results and that a refused call writes nothing.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <optional>
#include <string>
#include <vector>

#include "support/command_call.h"
#include "support/temp_env.h"

namespace qiron_test {
namespace {

std::string invalid(const std::string& key, const std::string& cmd, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}
std::string missing(const std::string& key, const std::string& cmd) {
  return invalid(key, cmd, "command " + cmd + " missing required key " + key);
}
std::string wrong_type(const std::string& key, const std::string& cmd, const std::string& found) {
  return invalid(key, cmd, "invalid type: " + found + ", expected a string");
}

// The ping works out the data folder: keep it inside a temporary folder.
class Dispatch : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv appdata_{"APPDATA", home_.path().string()};
};

struct Refusal {
  std::string command;
  std::optional<std::string> args;
  std::string text;
};

TEST_F(Dispatch, ArgumentRefusalsNameTheFirstBadArgumentAndWriteNothing) {
  Commands c(memory_db());
  ASSERT_TRUE(c.call("qiron_db_set", R"({"key":"kept","value":"v"})").ok);
  const std::vector<KvRow> before = kv_rows(c.db());

  const std::string get = "qiron_db_get", set = "qiron_db_set", rm = "qiron_db_remove";
  const std::vector<Refusal> cases = {
      {get, "{}", missing("key", get)},
      {get, std::nullopt, missing("key", get)},
      {get, R"({"Key":"kept"})", missing("key", get)},
      {get, R"({"key ":"kept"})", missing("key", get)},
      {get, R"({"KEY":"kept","value":"x"})", missing("key", get)},
      {get, R"({"key":null})", wrong_type("key", get, "null")},
      {get, R"({"key":5})", wrong_type("key", get, "integer `5`")},
      {get, R"({"key":-7})", wrong_type("key", get, "integer `-7`")},
      {get, R"({"key":1.5})", wrong_type("key", get, "floating point `1.5`")},
      {get, R"({"key":true})", wrong_type("key", get, "boolean `true`")},
      {get, R"({"key":["kept"]})", wrong_type("key", get, "sequence")},
      {get, R"({"key":{"k":"kept"}})", wrong_type("key", get, "map")},
      // A value that is not an object has no members at all.
      {get, R"(["kept"])", missing("key", get)},
      {get, R"("kept")", missing("key", get)},
      {get, "null", missing("key", get)},
      {set, "{}", missing("key", set)},
      {set, R"({"value":"v"})", missing("key", set)},
      {set, R"({"key":"new"})", missing("value", set)},
      {set, R"({"key":"new","Value":"v"})", missing("value", set)},
      // Arguments decode before the body looks at them: the empty key is
      // not reported while `value` is missing.
      {set, R"({"key":""})", missing("value", set)},
      {set, R"({"key":null,"value":"v"})", wrong_type("key", set, "null")},
      {set, R"({"key":5})", wrong_type("key", set, "integer `5`")},
      {set, R"({"key":"new","value":null})", wrong_type("value", set, "null")},
      {set, R"({"key":"new","value":{"a":1}})", wrong_type("value", set, "map")},
      {set, R"({"key":"new","value":[]})", wrong_type("value", set, "sequence")},
      {set, R"({"key":"new","value":12})", wrong_type("value", set, "integer `12`")},
      {rm, "{}", missing("key", rm)},
      {rm, R"({"key":false})", wrong_type("key", rm, "boolean `false`")},
  };
  for (const auto& t : cases) {
    const Outcome o = c.call(t.command, t.args);
    EXPECT_TRUE(o.handled) << t.command << " " << t.args.value_or("<none>");
    EXPECT_EQ(o.replies, 1) << t.command << " " << t.args.value_or("<none>");
    EXPECT_FALSE(o.ok) << t.command << " " << t.args.value_or("<none>");
    EXPECT_EQ(o.payload, t.text) << t.command << " " << t.args.value_or("<none>");
  }
  EXPECT_EQ(kv_rows(c.db()), before);
}

TEST_F(Dispatch, ArgumentTextThatIsNotJsonIsRefusedWithTheDecoderReason) {
  Commands c(memory_db());
  const std::vector<std::string> bad = {
      R"({"key":)", R"({"key":"a"} trailing)", "{\"key\":\"\xff\"}", "{'key':'a'}",
  };
  for (const auto& args : bad) {
    const Outcome o = c.call("qiron_db_set", args);
    const std::string prefix = "invalid args `key` for command `qiron_db_set`: ";
    EXPECT_TRUE(o.handled && o.replies == 1 && !o.ok) << args;
    EXPECT_EQ(o.payload.rfind(prefix, 0), 0u) << args << " -> " << o.payload;
    EXPECT_GT(o.payload.size(), prefix.size()) << args;
    // The key is there: the reason must not claim it is missing.
    EXPECT_EQ(o.payload.find("missing required key"), std::string::npos) << args;
  }
  EXPECT_TRUE(kv_rows(c.db()).empty());
}

TEST_F(Dispatch, NamesOutsideTheTableAreNotHandledAndNotAnswered) {
  Commands c(memory_db());
  const std::vector<std::string> names = {
      "Qiron_db_get", "QIRON_DB_GET", "qiron_db_Get", "qiron_db_get ", " qiron_db_get",
      "qiron_db_ge",  "qiron_db_gets", "qiron_db_get\n", std::string("qiron_db_get\0", 13),
      "",             "qiron_db_pingx", "plugin:event|listen",
  };
  for (const auto& name : names) {
    const Outcome o = c.call(name, R"({"key":"k","value":"v"})");
    EXPECT_FALSE(o.handled) << "[" << name << "]";
    EXPECT_EQ(o.replies, 0) << "[" << name << "]";
  }
  EXPECT_TRUE(kv_rows(c.db()).empty());
}

TEST_F(Dispatch, CommandsWithoutArgumentsAcceptAnyArgumentObject) {
  Commands c(memory_db());
  ASSERT_TRUE(c.call("qiron_db_set", R"({"key":"b","value":"1"})").ok);
  const std::vector<std::optional<std::string>> args = {
      std::nullopt, "{}", R"({"key":5,"other":[1,2]})", "[1,2,3]", "null", "not json at all", "{",
  };
  for (const auto& a : args) {
    const Outcome keys = c.call("qiron_db_keys", a);
    EXPECT_TRUE(keys.handled && keys.replies == 1 && keys.ok) << a.value_or("<none>") << keys.payload;
    EXPECT_EQ(keys.payload, R"(["b"])") << a.value_or("<none>");
    const Outcome ping = c.call("qiron_db_ping", a);
    EXPECT_TRUE(ping.handled && ping.replies == 1 && ping.ok) << a.value_or("<none>") << ping.payload;
    EXPECT_EQ(ping.payload.rfind("\"ok|", 0), 0u) << ping.payload;
  }
}

TEST_F(Dispatch, ResultsAreEncodedByTheirType) {
  Commands c(memory_db());
  struct Step {
    std::string command, args, payload;
  };
  const std::vector<Step> steps = {
      {"qiron_db_keys", "{}", "[]"},
      {"qiron_db_get", R"({"key":"k"})", "null"},
      {"qiron_db_set", R"({"key":"k","value":"say \"hi\"\n"})", "null"},
      {"qiron_db_get", R"({"key":"k"})", R"("say \"hi\"\n")"},
      {"qiron_db_set", R"({"key":"e","value":""})", "null"},
      {"qiron_db_get", R"({"key":"e"})", R"("")"},
      {"qiron_db_keys", R"({"ignored":true})", R"(["e","k"])"},
      {"qiron_db_remove", R"({"key":"k"})", "null"},
      {"qiron_db_remove", R"({"key":"never stored"})", "null"},
      {"qiron_db_keys", "{}", R"(["e"])"},
  };
  for (const auto& s : steps) {
    const Outcome o = c.call(s.command, s.args);
    EXPECT_TRUE(o.handled && o.ok && o.replies == 1) << s.command << " " << s.args << " -> " << o.payload;
    EXPECT_EQ(o.payload, s.payload) << s.command << " " << s.args;
    EXPECT_EQ(o.late_replies, 0) << s.command;
  }
}

TEST_F(Dispatch, TextResultsAreSentAsTextsAndOtherResultsAsJson) {
  Commands c(memory_db());
  ASSERT_TRUE(c.call("qiron_db_set", R"({"key":"k","value":"{\"a\":1}"})").ok);
  struct Step {
    std::string command, args;
    bool text;
  };
  const std::vector<Step> steps = {
      {"qiron_db_ping", "{}", true},
      {"qiron_db_get", R"({"key":"k"})", true},  // a text of JSON stays a text
      {"qiron_db_get", R"({"key":"absent"})", false},
      {"qiron_db_keys", "{}", false},
      {"qiron_db_set", R"({"key":"k","value":"v"})", false},
      {"qiron_trades_get_all", "{}", true},
      {"qiron_trades_count", "{}", false},
      {"qiron_trades_replace_all", R"({"json":"[]"})", false},
  };
  for (const auto& s : steps) {
    const Outcome o = c.call(s.command, s.args);
    EXPECT_TRUE(o.handled && o.ok && o.replies == 1) << s.command << " " << s.args << " -> " << o.payload;
    EXPECT_EQ(o.text, s.text) << s.command << " " << s.args << " -> " << o.payload;
  }
}

// A member whose value does not decode is refused by its own key; the
// members before it decode as they are, and a structure that is broken as a
// whole still fails at the first argument taken.
TEST_F(Dispatch, TheMemberThatDoesNotDecodeIsTheOneNamed) {
  const std::string set = "qiron_db_set", batch = "qiron_db_set_batch";
  const std::string utf8_fault = simdjson::error_message(simdjson::UTF8_ERROR);
  const std::string depth_fault = simdjson::error_message(simdjson::DEPTH_ERROR);
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  const std::vector<Refusal> cases = {
      {set, "{\"key\":\"k\",\"value\":\"x\xff\"}", invalid("value", set, utf8_fault)},
      {set, "{\"value\":\"a\xff" "b\",\"key\":\"k\"}", invalid("value", set, utf8_fault)},
      {set, "{\"key\":\"k\",\"value\":" + deep + "}", invalid("value", set, depth_fault)},
      {set, "{\"key\":\"\xff\",\"value\":\"v\"}", invalid("key", set, utf8_fault)},
      {set, R"({"key":"k","value":"\ud800)",
       invalid("key", set, simdjson::error_message(simdjson::UNCLOSED_STRING))},
      {set, R"({"key":"k","value":)", invalid("key", set, simdjson::error_message(simdjson::TAPE_ERROR))},
      {set, "{\"key\":\"k\",\"key\":\"\xff\"}", missing("value", set)},
      {batch, "{\"entries\":[{\"key\":\"a\",\"value\":\"\xff\"}]}", invalid("entries", batch, utf8_fault)},
  };
  for (const auto& t : cases) {
    Commands c(memory_db());
    const Outcome o = c.call(t.command, t.args);
    EXPECT_TRUE(o.handled && o.replies == 1 && !o.ok) << *t.args << " -> " << o.payload;
    EXPECT_EQ(o.payload, t.text) << *t.args;
    EXPECT_TRUE(kv_rows(c.db()).empty()) << *t.args;
  }

  // A member no command names does not stand in the way of the others.
  Commands c(memory_db());
  const Outcome o = c.call(set, "{\"key\":\"k\",\"value\":\"v\",\"junk\":\"\xff\"}");
  EXPECT_TRUE(o.ok) << o.payload;
  ASSERT_EQ(kv_rows(c.db()).size(), 1u);
  EXPECT_EQ(kv_rows(c.db())[0].value, "v");

  // Half a surrogate pair, as JSON.stringify writes it, is kept as U+FFFD.
  Commands lone(memory_db());
  const Outcome kept = lone.call(set, R"({"key":"k","value":"a\ud800b"})");
  EXPECT_TRUE(kept.ok) << kept.payload;
  ASSERT_EQ(kv_rows(lone.db()).size(), 1u);
  EXPECT_EQ(kv_rows(lone.db())[0].value, "a\xEF\xBF\xBD" "b");
}

// A long text member travels beside the argument object; every outcome must
// be what the same member inside the object gives: value, refusal text and
// what the tables hold afterwards.
TEST_F(Dispatch, ADetachedMemberIsReadAsTheSameMemberInline) {
  // Keys and values of the kv table (the write times differ by a tick).
  auto stored = [](const Commands& c) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (auto& r : kv_rows(c.db())) rows.emplace_back(r.key, r.value);
    return rows;
  };
  const std::string big(40'000, 'x');
  const std::string tricky = std::string("\"quoted\" back\\slash \n nul") + '\0' +
                             " \xd9\x82\xdb\x8c\xd8\xb1\xd9\x88\xd9\x86 \xf0\x9f\x93\x88" + big;
  const std::string list =
      "[{\"id\":\"t1\",\"accountId\":\"a\",\"notes\":" + js(tricky) + "},{\"id\":\"t2\"}]";
  struct Case {
    std::string command, rest, key, text;
  };
  const std::vector<Case> cases = {
      {"qiron_db_set", R"({"key":"k"})", "value", big},
      {"qiron_db_set", R"({"key":"k"})", "value", tricky},
      {"qiron_db_set", R"({"key":"k"})", "value", ""},
      {"qiron_db_set", R"({})", "value", big},                  // key missing: named first
      {"qiron_db_set", R"({"key":5})", "value", big},           // key of the wrong type
      {"qiron_db_set", R"({"key":"k"})", "other", big},         // not an argument: value missing
      {"qiron_db_set", R"({"value":"v"})", "key", big},         // the key is the long text
      {"qiron_db_set", R"({"key":"trades"})", "value", big},    // the body's own refusal
      {"qiron_db_set", R"({"key":"k"})", "value", std::string(33'554'433, 'y')},
      {"qiron_db_get", "{}", "key", big},
      {"qiron_trades_replace_all", "{}", "json", list},
      {"qiron_trades_replace_all", "{}", "json", "[{\"id\":\"t1\"}," + big},  // not JSON: where it breaks
      {"qiron_trades_replace_all", "{}", "json", "{\"id\":\"t1\"}"},
      {"qiron_trades_replace_all", "{}", "other", list},
      // Bytes that are not UTF-8 fail that member, inline or beside it.
      {"qiron_db_set", R"({"key":"k"})", "value", "ok \xff\xfe " + big},
      {"qiron_db_set", R"({"key":"k"})", "value", "cut \xd9"},
  };
  for (const auto& t : cases) {
    const std::string where = t.command + " " + t.rest + " + " + t.key + "=" + t.text.substr(0, 24);
    // The same object with the member inside (quote() passes bytes that
    // are not UTF-8 through as they are).
    std::string inline_args = t.rest;
    inline_args.insert(inline_args.size() - 1,
                       std::string(t.rest == "{}" ? "" : ",") + js(t.key) + ":" + js(t.text));
    Commands inline_store(memory_db()), detached_store(memory_db());
    const Outcome a = inline_store.call(t.command, inline_args);
    const Outcome b = detached_store.call_detached(t.command, t.rest, t.key, t.text);
    EXPECT_TRUE(b.handled && b.replies == 1) << where;
    EXPECT_EQ(b.ok, a.ok) << where << "\n inline: " << a.payload.substr(0, 200)
                          << "\n detached: " << b.payload.substr(0, 200);
    EXPECT_EQ(b.payload, a.payload) << where;
    EXPECT_EQ(stored(detached_store), stored(inline_store)) << where;
    EXPECT_EQ(query_int(detached_store.db(), "SELECT COUNT(*) FROM trades"),
              query_int(inline_store.db(), "SELECT COUNT(*) FROM trades")) << where;
  }
}

TEST_F(Dispatch, BodyFailuresRejectWithTheBodyText) {
  Commands c(memory_db());
  struct Case {
    std::string command, args, text;
  };
  const std::vector<Case> cases = {
      {"qiron_db_set", R"({"key":"trades","value":"[]"})", "use qiron_trades_replace_all for trades"},
      {"qiron_db_set", R"({"key":"","value":"v"})", "invalid key"},
      {"qiron_db_get", R"({"key":""})", "invalid key"},
      {"qiron_db_remove", R"({"key":""})", "invalid key"},
      {"qiron_db_set", "{\"key\":\"big\",\"value\":\"" + std::string(33'554'433, 'x') + "\"}",
       "value too large"},
  };
  for (const auto& t : cases) {
    const Outcome o = c.call(t.command, t.args);
    EXPECT_TRUE(o.handled && o.replies == 1 && !o.ok) << t.command << " " << t.args.substr(0, 40);
    EXPECT_EQ(o.payload, t.text) << t.command << " " << t.args.substr(0, 40);
  }
  EXPECT_TRUE(kv_rows(c.db()).empty());
}

TEST_F(Dispatch, StateCommandsWithoutRegisteredStateAreRefused) {
  const Commands none;  // no registry at all
  auto other = std::make_shared<qiron_host::StateRegistry>();
  for (const std::string cmd :
       {"qiron_db_ping", "qiron_db_get", "qiron_db_set", "qiron_db_remove", "qiron_db_keys"}) {
    const Outcome o = none.call(cmd, R"({"key":"k","value":"v"})");
    EXPECT_TRUE(o.handled && o.replies == 1 && !o.ok) << cmd;
    EXPECT_EQ(o.payload, "state not managed for field `state` on command `" + cmd + "`");
  }
}

TEST_F(Dispatch, StateIsLookedUpByTypeAndName) {
  // Another type under AppDb's name is not AppDb.
  qiron_host::StateRegistry reg;
  ASSERT_TRUE(reg.manage<int>(qiron_lib::AppDb::kTypeName, std::make_shared<int>(1)));
  EXPECT_EQ(reg.get<qiron_lib::AppDb>(qiron_lib::AppDb::kTypeName), nullptr);
  EXPECT_NE(reg.get<int>(qiron_lib::AppDb::kTypeName), nullptr);
  // The first registration under a name stays.
  EXPECT_FALSE(reg.manage<int>(qiron_lib::AppDb::kTypeName, std::make_shared<int>(2)));
  EXPECT_EQ(*reg.get<int>(qiron_lib::AppDb::kTypeName), 1);
}

}  // namespace
}  // namespace qiron_test
