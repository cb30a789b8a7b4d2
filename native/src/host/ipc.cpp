// The neutral half of the host's IPC; see ipc.h.
//
// The bridge script is one raw-string constant with a placeholder for the
// launch key. It keeps the key and the message handler in its own closure
// before any page script runs, so the page can use the bridge but cannot
// take the key out of it; a frame that got no bridge (a sandboxed frame
// sees the message handler too) has no key, and its messages count as not
// local.
#include "ipc.h"

#include <cstdio>
#include <exception>
#include <random>

#include "../lib/json/canonical.h"
#include "../lib/json/decode_errors.h"
#include "../lib/request_args.h"

namespace qiron_host {
namespace {

// ipc_bridge_script replaces the first occurrence of each placeholder. The key's placeholder sits
// inside single quotes in the script and comes before the label's, so a label whose text contains
// the key placeholder cannot be hit by the later search. The label's placeholder stands bare
// because it is replaced with a quoted JSON string literal.
constexpr std::string_view kKeyPlaceholder = "@QIRON_LAUNCH_KEY@";
constexpr std::string_view kLabelPlaceholder = "@QIRON_WINDOW_LABEL@";

// A message is [key, command, argument JSON] or, with a detached member, [key, command, rest JSON,
// member key, member text]. A member is detached only if it is 16384 UTF-16 units or longer:
// longest starts at 16383 and the test is strictly greater. Example: members a (20000) and b
// (30000) send b apart, with a left in the JSON. A reply that is a string is parsed as JSON; any
// other reply is an array whose first element is the text value.
constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.qiron;
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__QIRON_IPC__')) return;
  var post = channel.postMessage.bind(channel);
  var KEY = '@QIRON_LAUNCH_KEY@';
  var LABEL = @QIRON_WINDOW_LABEL@;
  var callbacks = new Map();
  var nextCallback = 1;
  // A string member at least this long travels as its own message element:
  // inside the argument object's JSON text the whole text would be escaped
  // here, then unescaped and copied again by the host.
  var DETACH_AT = 16384;
  var own = Object.prototype.hasOwnProperty;

  // The key of the longest string member worth carrying on its own, or
  // null. Only where the object's JSON text is plainly its members' (no
  // toJSON, no getters) and the text is well-formed, so that the member
  // means exactly what it would inside the JSON text.
  function detachable(args) {
    if (args === null || typeof args !== 'object' || Array.isArray(args) ||
        typeof args.toJSON === 'function') return null;
    var keys = Object.keys(args), best = null, longest = DETACH_AT - 1;
    for (var i = 0; i < keys.length; i++) {
      var d = Object.getOwnPropertyDescriptor(args, keys[i]);
      if (d && own.call(d, 'value') && typeof d.value === 'string' && d.value.length > longest) {
        best = keys[i];
        longest = d.value.length;
      }
    }
    if (best === null) return null;
    var text = args[best];
    return typeof text.isWellFormed === 'function' && text.isWellFormed() ? best : null;
  }

  function message(cmd, args) {
    var value = args === undefined || args === null ? {} : args;
    var key = detachable(value);
    if (key === null) {
      var text = JSON.stringify(value);
      return [KEY, cmd, typeof text === 'string' ? text : '{}'];
    }
    var rest = JSON.stringify(value, function (k, v) {
      return this === value && k === key ? undefined : v;
    });
    return [KEY, cmd, rest, key, value[key]];
  }

  // A JSON value comes as its JSON text; a text value as [text], the string
  // itself, which needs no parse.
  function unpack(reply) {
    return typeof reply === 'string' ? JSON.parse(reply) : reply[0];
  }

  // The text of a thrown value. Turning it into text may throw in turn (an
  // object without a prototype, a throwing toString or message getter);
  // then the host's own word for a message it cannot take stands in, so
  // that a call always settles as a rejection with a plain string.
  function reason(e) {
    try {
      return (e && typeof e.message === 'string') ? e.message : String(e);
    } catch (_) {
      return 'invalid IPC message';
    }
  }

  // Whatever the command name or the arguments do while they are turned
  // into the message (a throwing toString or toJSON, a BigInt), the caller
  // gets a rejected promise, never a throw.
  function invoke(cmd, args) {
    try {
      // The host rejects with an Error whose message is the command's text;
      // callers get that text itself, a plain string.
      return post(message(String(cmd), args)).then(unpack, function (e) { throw reason(e); });
    } catch (e) {
      return Promise.reject(reason(e));
    }
  }

  function register(fn) {
    if (typeof fn !== 'function') throw new TypeError('callback must be a function');
    var id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  function unregister(id) {
    return callbacks.delete(id);
  }

  function deliver(event, payload, targets) {
    for (var i = 0; i < targets.length; i++) {
      var fn = callbacks.get(targets[i][1]);
      if (!fn) continue;
      try {
        fn({ event: event, id: targets[i][0], payload: payload });
      } catch (e) {
        console.error('[QIRON] event listener failed', e);
      }
    }
  }

  var bridge = Object.freeze({ label: LABEL, invoke: invoke, register: register, unregister: unregister,
                               deliver: deliver });
  Object.defineProperty(window, '__QIRON_IPC__', { value: bridge });
  Object.defineProperty(window, '__QIRON_HOST__', { value: true });
})();
)JS";

// The key of the one built-in command that gets a named constant; handle_builtin compares against
// it. The static is built on first use.
const std::string& event_listen_key() {
  static const std::string k = "plugin:event|listen";
  return k;
}

// Reads a required member as an unsigned 64-bit number. A negative, fractional or non-numeric
// value fails with an invalid-args text that names "u64" as the expected type.
Result<uint64_t> take_id(const qiron_lib::RequestArgs& args, std::string_view command,
                         std::string_view key) {
  namespace j = qiron_lib::json;
  auto value = args.required(command, key);
  if (!value) return std::move(value).take_error();
  uint64_t id = 0;
  if (value->get_uint64().get(id) != simdjson::SUCCESS) {
    return qiron_lib::err(j::invalid_args(key, command, j::invalid_type(*value, "u64")));
  }
  return id;
}

// The payload member as JSON text; a missing payload is null.
Result<std::string> take_payload(const qiron_lib::RequestArgs& args, std::string_view command) {
  // An absent member and an explicit JSON null both end as the text "null". Any other value is
  // re-serialised compactly by simdjson::minify, so whitespace from the page does not survive.
  auto value = args.optional(command, "payload");
  if (!value) return std::move(value).take_error();
  if (!*value) return std::string("null");
  return simdjson::minify(**value);
}

// Returns true so that handle_builtin reports the request as handled. It has already been answered
// with the rejection, so the backend must not add its "not found" reply.
template <class T>
bool refuse(Request& request, Result<T>&& failed) {
  request.reply.reject(std::move(failed).take_error().text);
  return true;
}

// A successful Status resolves with JSON null; a failed one rejects with its error text.
void answer(Request& request, Status st) {
  if (st) {
    request.reply.resolve("null");
  } else {
    request.reply.reject(std::move(st).take_error().text);
  }
}

// emit_to names its target as a label text or as an object with a label.
Result<std::string> take_target_label(const qiron_lib::RequestArgs& args, std::string_view command) {
  namespace j = qiron_lib::json;
  // Both "main" and {"label":"main"} yield "main". An object without a string label, a number or
  // any other value gets an invalid-args error.
  auto target = args.required(command, "target");
  if (!target) return std::move(target).take_error();
  const simdjson::dom::element value = *target;
  std::string_view label;
  if (value.get_string().get(label) == simdjson::SUCCESS) return std::string(label);
  simdjson::dom::element inner;
  if (value.is_object() && value["label"].get(inner) == simdjson::SUCCESS &&
      inner.get_string().get(label) == simdjson::SUCCESS) {
    return std::string(label);
  }
  return qiron_lib::err(j::invalid_args("target", command, j::invalid_type(value, "a label")));
}

}  // namespace

// Builds 16 bytes from four 32-bit draws, each word split low byte first. Bits above the low 32 of
// a draw are dropped. Each byte becomes two lowercase hex digits, so the key is always 32
// characters: byte 0xa3 gives "a3".
Result<std::string> make_launch_key() {
  // The standard library's non-deterministic source keeps this file free of
  // any one system's call; where the system has no such source it throws
  // rather than hand out a guessable key.
  unsigned char bytes[16];
  try {
    std::random_device source;
    // Each draw must supply at least four bytes, and the buffer must fill in whole four-byte
    // steps, so the inner loop never writes past its end.
    static_assert(sizeof(std::random_device::result_type) >= 4 && sizeof bytes % 4 == 0);
    for (std::size_t i = 0; i < sizeof bytes; i += 4) {
      const auto word = source();
      for (std::size_t b = 0; b < 4; ++b) bytes[i + b] = static_cast<unsigned char>(word >> (8 * b));
    }
  } catch (const std::exception& e) {
    return qiron_lib::err(std::string("random launch key: ") + e.what());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// An empty launch key never matches, not even an empty message key. Once the lengths agree, the
// loop ORs the XOR of every byte pair and runs the full length whatever position the first
// difference is at.
bool launch_key_matches(std::string_view launch_key, std::string_view message_key) {
  if (launch_key.empty() || launch_key.size() != message_key.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < launch_key.size(); ++i) {
    diff |= static_cast<unsigned char>(launch_key[i] ^ message_key[i]);
  }
  return diff == 0;
}

// The label's placeholder is replaced first; the key's search then starts again from the beginning
// of the script.
std::string ipc_bridge_script(std::string_view launch_key, std::string_view window_label) {
  std::string script(kBridgeScript);
  // The label becomes a JSON string literal, which is valid script; the
  // key is hex and needs no escaping inside its quotes.
  auto at = script.find(kLabelPlaceholder);
  script.replace(at, kLabelPlaceholder.size(), qiron_lib::json::quote(window_label));
  at = script.find(kKeyPlaceholder);
  script.replace(at, kKeyPlaceholder.size(), launch_key);
  return script;
}

std::string nul_free_text(std::string text) {
  constexpr std::string_view kNul = "\\u0000";
  for (std::size_t at = text.find('\0'); at != std::string::npos;
       at = text.find('\0', at + kNul.size())) {
    text.replace(at, 1, kNul);
  }
  return text;
}

// A function body that expects the names event, payload and targets in scope, with payload and
// targets given as JSON text. On a page without the bridge it delivers nothing and still returns
// null.
const std::string& event_delivery_function() {
  static const std::string body =
      "const bridge = window.__QIRON_IPC__;\n"
      "if (bridge) bridge.deliver(event, JSON.parse(payload), JSON.parse(targets));\n"
      "return null;\n";
  return body;
}

// Ids come from a counter that grows by one per add. Adding the same event and handler twice makes
// two entries with distinct ids.
uint64_t EventListeners::add(std::string event, uint64_t handler) {
  uint64_t id = next_id_++;
  entries_.push_back(Entry{std::move(event), id, handler});
  return id;
}

// An entry matches only if both its id and its event match, and at most one entry is erased. It
// returns false when none matches.
bool EventListeners::remove(std::string_view event, uint64_t id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->id == id && it->event == event) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// Builds [[id,handler],...] for the event's listeners in the order they were added; this is the
// shape deliver reads as targets[i][0] and targets[i][1]. Example: ids 3 and 5 with handlers 7 and
// 9 give "[[3,7],[5,9]]". With no listeners it returns an empty string, not "[]".
std::string EventListeners::targets_json(std::string_view event) const {
  std::string out;
  for (const auto& e : entries_) {
    if (e.event != event) continue;
    out.append(out.empty() ? "[[" : ",[");
    out.append(std::to_string(e.id)).push_back(',');
    out.append(std::to_string(e.handler)).push_back(']');
  }
  if (!out.empty()) out.push_back(']');
  return out;
}

// Commands without the "plugin:" prefix return false before any argument is parsed. So does a
// "plugin:" command not listed here. Every listed command answers exactly once, with a value or a
// rejection.
bool handle_builtin(Request& request, BuiltinHost& host) {
  const std::string& cmd = request.command;
  // rfind anchored at position 0 is a prefix test.
  if (cmd.rfind("plugin:", 0) != 0) return false;
  const qiron_lib::RequestArgs args(request);

  if (cmd == event_listen_key()) {
    auto event = args.text(cmd, "event");
    if (!event) return refuse(request, std::move(event));
    auto handler = take_id(args, cmd, "handler");
    if (!handler) return refuse(request, std::move(handler));
    uint64_t id = host.listeners.add(std::string(*event), *handler);
    // The new listener id travels as a JSON number text.
    request.reply.resolve(std::to_string(id));
    return true;
  }
  if (cmd == "plugin:event|unlisten") {
    auto event = args.text(cmd, "event");
    if (!event) return refuse(request, std::move(event));
    auto id = take_id(args, cmd, "eventId");
    if (!id) return refuse(request, std::move(id));
    // Removing a listener that is already gone is not an error: unlisten
    // may run twice, or after the document changed.
    host.listeners.remove(*event, *id);
    request.reply.resolve("null");
    return true;
  }
  if (cmd == "plugin:event|emit") {
    auto event = args.text(cmd, "event");
    if (!event) return refuse(request, std::move(event));
    auto payload = take_payload(args, cmd);
    if (!payload) return refuse(request, std::move(payload));
    // Plain emit passes an empty target label where emit_to passes the label it was given.
    answer(request, host.deliver("", *event, std::move(payload).value()));
    return true;
  }
  if (cmd == "plugin:event|emit_to") {
    // The target is read before the event, so a request that lacks both is refused over its
    // target.
    auto target = take_target_label(args, cmd);
    if (!target) return refuse(request, std::move(target));
    auto event = args.text(cmd, "event");
    if (!event) return refuse(request, std::move(event));
    auto payload = take_payload(args, cmd);
    if (!payload) return refuse(request, std::move(payload));
    answer(request, host.deliver(*target, *event, std::move(payload).value()));
    return true;
  }
  // The close and destroy commands read no arguments. Close goes through Window::close, whose
  // request passes the window-event listeners, which may keep the window open.
  if (cmd == "plugin:window|close") {
    answer(request, host.window.close());
    return true;
  }
  if (cmd == "plugin:window|destroy") {
    answer(request, host.window.destroy());
    return true;
  }
  return false;
}

}  // namespace qiron_host
