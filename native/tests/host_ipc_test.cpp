// The neutral half of the host's IPC: launch key, bridge script, event
// listeners and the built-in commands, without a window.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "host/ipc.h"
#include "lib/json/canonical.h"

namespace qiron_host {
namespace {

// Draws 50 keys and checks that each is exactly 32 characters of lowercase hexadecimal, so an
// uppercase 'A' to 'F' fails the per-character check. The set then holds each distinct key once.
TEST(LaunchKey, IsFreshHexEveryTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = make_launch_key();
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_EQ(key->size(), 32u) << *key;
    for (char c : *key) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *key;
    seen.insert(*key);
  }
  // A set of 50 means no two of the 50 draws were equal, since any repeat would leave the set
  // smaller.
  EXPECT_EQ(seen.size(), 50u);
  // Every digit of the key is drawn, none left at a fixed value.
  for (std::size_t at = 0; at < 32; ++at) {
    std::set<char> digits;
    // Gathers the digit at position `at` from all 50 keys; a single distinct value means that
    // position is the same in every draw.
    for (const auto& key : seen) digits.insert(key[at]);
    EXPECT_GT(digits.size(), 1u) << "digit " << at << " never changes";
  }
}

// Each case pairs a sent text with whether it must match. A change in the last or first digit, one
// character short, one extra, empty, and the same digits in uppercase all fail, so the comparison
// is exact and case-sensitive.
TEST(LaunchKey, MatchesOnlyTheWholeKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string sent;
    bool local;
  } cases[] = {
      {key, true},
      {"0123456789abcdef0123456789abcdee", false},
      {"1123456789abcdef0123456789abcdef", false},
      {"0123456789abcdef0123456789abcde", false},
      {key + "0", false},
      {"", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_key_matches(key, c.sent), c.local) << c.sent;
  // Both sides empty must still fail, so a key that was never filled in can't be matched by
  // sending nothing.
  EXPECT_FALSE(launch_key_matches("", "")) << "an empty launch key must match nothing";
}

// Error texts cross to the page as C strings: a NUL is written out, so the
// page sees the whole text.
TEST(ErrorText, NulIsWrittenOut) {
  using namespace std::string_literals;
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"Command qiron_db_ping\0anything not allowed by ACL"s,
       "Command qiron_db_ping\\u0000anything not allowed by ACL"},
      {"\0"s, "\\u0000"},
      {"\0\0x\0"s, "\\u0000\\u0000x\\u0000"},
      {"already \\u0000 written", "already \\u0000 written"},
  };
  for (const auto& c : cases) {
    const std::string got = nul_free_text(c.in);
    EXPECT_EQ(got, c.out) << "input of " << c.in.size() << " bytes: " << c.out;
    // Besides the exact output, no NUL byte may remain anywhere in it.
    EXPECT_EQ(got.find('\0'), std::string::npos) << c.out;
  }
}

TEST(BridgeScript, CarriesKeyAndLabelAndDefinesTheGlobals) {
  // The label holds a double quote, which must come out escaped inside LABEL's double-quoted
  // literal; the hex key goes into a single-quoted literal as it stands.
  const std::string script = ipc_bridge_script("feedc0de", "ma\"in");
  EXPECT_NE(script.find("var KEY = 'feedc0de';"), std::string::npos) << script;
  EXPECT_NE(script.find(R"(var LABEL = "ma\"in";)"), std::string::npos) << script;
  // Any "@QIRON_" left in the script is a placeholder that was never replaced.
  EXPECT_EQ(script.find("@QIRON_"), std::string::npos) << "placeholder left in the script";
  for (const char* name : {"'__QIRON_IPC__'", "'__QIRON_HOST__'", "handlers.qiron"}) {
    EXPECT_NE(script.find(name), std::string::npos) << name;
  }
}

TEST(GlobalApi, UsesTheBridgeAndTheBuiltinKeys) {
  const std::string& script = global_api_script();
  for (const char* part : {"window.__QIRON_IPC__", "'__QIRON__'", "'plugin:event|listen'",
                           "'plugin:event|unlisten'", "'plugin:event|emit'",
                           "'plugin:window|close'", "'plugin:window|destroy'", "getCurrentWindow"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  // The built-in command key list must have exactly six entries.
  EXPECT_EQ(builtin_command_keys().size(), 6u);
}

TEST(EventListeners, TargetsByEventInRegistrationOrder) {
  EventListeners l;
  // The ids from add are spliced into the expected texts, so the test doesn't rely on their
  // values. Only their order and the handler numbers are checked.
  uint64_t a = l.add("close", 7);
  uint64_t b = l.add("other", 8);
  uint64_t c = l.add("close", 9);
  EXPECT_EQ(l.targets_json("close"), "[[" + std::to_string(a) + ",7],[" + std::to_string(c) + ",9]]");
  EXPECT_EQ(l.targets_json("other"), "[[" + std::to_string(b) + ",8]]");
  // An event with no listeners gives an empty string, not "[]".
  EXPECT_EQ(l.targets_json("none"), "");
  // Id a was registered under "close", so removing it under "other" fails. A second remove under
  // "close" also fails because it is already gone.
  EXPECT_FALSE(l.remove("other", a)) << "an id only removes from its own event";
  EXPECT_TRUE(l.remove("close", a));
  EXPECT_FALSE(l.remove("close", a));
  EXPECT_EQ(l.targets_json("close"), "[[" + std::to_string(c) + ",9]]");
  l.clear();
  EXPECT_EQ(l.size(), 0u);
}

// A window that records what the built-ins asked of it.
class RecordingWindow final : public Window {
 public:
  const std::string& label() const override { return label_; }
  Status close() override { calls.push_back("close"); return {}; }
  // destroy records the call and then fails, so the built-in test can see a window failure reach
  // the page as the error payload "loop gone".
  Status destroy() override { calls.push_back("destroy"); return qiron_lib::err("loop gone"); }
  Status emit(std::string_view, std::string) override { return {}; }
  Status reload() override { calls.push_back("reload"); return {}; }
  // ask only records the call and never invokes the callback.
  Status ask(qiron_host::Question, std::function<void(bool)>) override { calls.push_back("ask"); return {}; }
  std::vector<std::string> calls;

 private:
  std::string label_ = "main";
};

struct Outcome {
  // handled is what handle_builtin returned; ok and payload are set only by the reply callback and
  // keep these defaults if no reply is sent.
  bool handled = false;
  bool ok = false;
  std::string payload;
};

// `detached`, when given, is a member {key, text} carried beside `args`.
Outcome call(BuiltinHost& host, const std::string& command, const std::string& args,
             std::optional<std::pair<std::string, std::string>> detached = std::nullopt) {
  Outcome out;
  Request r;
  r.command = command;
  r.args_json = args;
  if (detached) r.detached = DetachedText::of(detached->first, detached->second);
  // The callback writes into `out` by reference, so it has to run before `call` returns. For the
  // built-ins tested here the reply is sent within handle_builtin.
  r.reply = Reply([&out](bool ok, std::string p) {
    out.ok = ok;
    out.payload = std::move(p);
  });
  // Any request a built-in takes must reply through r.reply; an unhandled one leaves the reply to
  // be dropped below.
  out.handled = handle_builtin(r, host);
  if (!out.handled) r.reply = Reply();  // nothing was sent; drop the sink unsent
  return out;
}

TEST(Builtins, ListenEmitUnlistenAndRefusals) {
  EventListeners listeners;
  RecordingWindow window;
  std::vector<std::string> delivered;
  // The host's emit callback records label|event|payload. In the expected list, plain emit shows
  // an empty label and emit_to shows the target's label, whether given as a string or as
  // {"label":...}.
  BuiltinHost host{listeners, window,
                   [&](std::string_view label, std::string_view event, std::string payload) {
                     delivered.push_back(std::string(label) + "|" + std::string(event) + "|" + payload);
                     return Status{};
                   }};
  // This listener is registered first; its id, sent back as the payload, is reused by the unlisten
  // case, so that case must run after it.
  auto id = call(host, "plugin:event|listen", R"({"event":"e","handler":3})");
  ASSERT_TRUE(id.handled && id.ok) << id.payload;
  EXPECT_EQ(listeners.targets_json("e"), "[[" + id.payload + ",3]]");

  // Cases run in order. Emit delivers its payload in compact form, dropping the space after the
  // comma but keeping key order b before a, and sends "null" when payload is absent. Listen errors
  // name the key and the command. Unlisten of the unknown id 999 still answers null.
  struct Case {
    std::string command, args;
    bool ok;
    std::string payload;
  } cases[] = {
      {"plugin:event|emit", R"({"event":"e","payload":{"b":1, "a":[true,null]}})", true, "null"},
      {"plugin:event|emit", R"({"event":"e"})", true, "null"},
      {"plugin:event|emit_to", R"({"target":"main","event":"e","payload":2})", true, "null"},
      {"plugin:event|emit_to", R"({"target":{"label":"x"},"event":"e","payload":3})", true, "null"},
      {"plugin:event|listen", R"({"handler":3})", false,
       "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event"},
      {"plugin:event|listen", R"({"event":"e","handler":"3"})", false,
       "invalid args `handler` for command `plugin:event|listen`: invalid type: string \"3\", expected u64"},
      {"plugin:event|unlisten", R"({"event":"e","eventId":)" + id.payload + "}", true, "null"},
      {"plugin:event|unlisten", R"({"event":"e","eventId":999})", true, "null"},
      {"plugin:window|close", "{}", true, "null"},
      {"plugin:window|destroy", "{}", false, "loop gone"},
  };
  for (const auto& c : cases) {
    auto out = call(host, c.command, c.args);
    EXPECT_TRUE(out.handled) << c.command << " " << c.args;
    EXPECT_EQ(out.ok, c.ok) << c.command << " " << c.args << " -> " << out.payload;
    EXPECT_EQ(out.payload, c.payload) << c.command << " " << c.args;
  }
  EXPECT_EQ(listeners.targets_json("e"), "") << "unlisten removed the listener";
  EXPECT_EQ(delivered, (std::vector<std::string>{"|e|{\"b\":1,\"a\":[true,null]}", "|e|null",
                                                 "main|e|2", "x|e|3"}));
  // Only close and destroy reached the window, in that order; the emits went through the host
  // callback, not Window::emit.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"close", "destroy"}));

  // A trailing space, another plugin's command, a store command and the empty name are all left
  // unhandled, so names must match exactly.
  for (const char* other : {"qiron_db_get", "plugin:event|listen ", "plugin:app|version", ""}) {
    EXPECT_FALSE(call(host, other, "{}").handled) << other;
  }
}

// Whatever a built-in reads of a member (a text, a number, any JSON value),
// the member carried beside the object reads the same as inside it.
TEST(Builtins, ADetachedMemberReadsAsTheSameMemberInline) {
  // The text mixes a quote, a backslash, a newline, a non-ASCII byte pair and 20,000 plain bytes,
  // so that a long escaped string must survive both routes.
  const std::string big = "\"quoted\" \\ \n \xd9\x82" + std::string(20'000, 'p');
  struct Case {
    std::string command, rest, key, text;
  } cases[] = {
      {"plugin:event|emit", R"({"event":"e"})", "payload", big},
      {"plugin:event|emit", R"({"payload":1})", "event", big},
      {"plugin:event|emit_to", R"({"event":"e","payload":2})", "target", big},
      {"plugin:event|listen", R"({"event":"e"})", "handler", big},
      {"plugin:event|listen", R"({"handler":3})", "event", big},
      {"plugin:event|unlisten", R"({"event":"e"})", "eventId", big},
      {"plugin:event|emit", R"({"event":"e"})", "payload", "not UTF-8 \xff"},
  };
  // Each case runs twice on a fresh host, listeners and window: first with the member written into
  // the JSON, then with it carried beside the JSON. The replies, the emitted events and any
  // listener registered under the text must all be the same for both routes.
  for (const auto& c : cases) {
    std::string inline_args = c.rest;
    // Inserts the member just before the closing brace, so {"event":"e"} becomes
    // {"event":"e","payload":"..."}; `rest` must therefore end with '}'.
    inline_args.insert(inline_args.size() - 1,
                       "," + qiron_lib::json::quote(c.key) + ":" + qiron_lib::json::quote(c.text));
    std::vector<std::string> seen[2];
    Outcome out[2];
    for (int detached = 0; detached < 2; ++detached) {
      EventListeners listeners;
      RecordingWindow window;
      BuiltinHost host{listeners, window,
                       [&, detached](std::string_view label, std::string_view event,
                                     std::string payload) {
                         seen[detached].push_back(std::string(label) + "|" + std::string(event) +
                                                  "|" + payload);
                         return Status{};
                       }};
      out[detached] = detached ? call(host, c.command, c.rest, std::make_pair(c.key, c.text))
                               : call(host, c.command, inline_args);
      // Records any listener registered under the text as its event name, which catches a detached
      // event name being stored differently from an inline one.
      seen[detached].push_back(listeners.targets_json(c.text));
    }
    const std::string where = c.command + " " + c.rest + " + " + c.key;
    EXPECT_TRUE(out[1].handled) << where;
    // Payloads are cut to 120 characters in the message because they can echo the 20,000-byte
    // text. Where the text has the wrong type for the member, both routes must fail with the same
    // message.
    EXPECT_EQ(out[1].ok, out[0].ok) << where << " -> " << out[0].payload.substr(0, 120) << " / "
                                    << out[1].payload.substr(0, 120);
    EXPECT_EQ(out[1].payload, out[0].payload) << where;
    EXPECT_EQ(seen[1], seen[0]) << where;
  }
}

}  // namespace
}  // namespace qiron_host
