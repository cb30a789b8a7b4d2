// The platform-neutral half of the host's IPC: the per-launch key that marks
// the top frame of the embedded page, the internal bridge script that
// carries it, the event listeners of a page, and the framework's own
// built-in commands.
//
// Everything here runs on the event-loop thread except make_launch_key,
// which is called once before the window exists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace qiron_host {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kIpcHandlerName = "qiron";

// 32 lower-case hex digits from the system's random source. Error: the OS
// text when no random bytes could be read.
Result<std::string> make_launch_key();

// Whether a message's key equals the launch key, in time independent of
// where the two first differ.
bool launch_key_matches(std::string_view launch_key, std::string_view message_key);

// The always-injected bridge: window.__QIRON_IPC__ (invoke, the event
// callback registry, the delivery entry point and the window's label) and
// window.__QIRON_HOST__.
// Every message it posts is [key, command, JSON text of the arguments], or,
// when the arguments hold a long string member, [key, command, JSON text of
// the other members, that member's key, its text] (Request::detached). A
// reply is the JSON text of the value, or [text] for a value that is a text
// (Reply::Kind::kText). All of them strings, because the message channel
// hands typed arrays and buffers over as plain objects, element by element.
std::string ipc_bridge_script(std::string_view launch_key, std::string_view window_label);

// `text` with each NUL written as the six characters \u0000, for a
// transport that carries an error text as a C string: the page then sees
// the whole text (a refused command name that holds a NUL, say) instead of
// the part before the NUL.
std::string nul_free_text(std::string text);

// The function body the host runs in the page to deliver one event; its
// arguments are `event`, `payload` (JSON text) and `targets` (JSON text of
// [[eventId, handlerId], ...]).
const std::string& event_delivery_function();

// The page listeners of one web view's current document, by event name.
class EventListeners {
 public:
  // Registers page callback `handler` for `event`; returns the listener's id.
  uint64_t add(std::string event, uint64_t handler);
  // Removes listener `id` of `event`; false when there was none.
  bool remove(std::string_view event, uint64_t id);
  // "[[id,handler],...]" for `event`, or empty text when nobody listens.
  std::string targets_json(std::string_view event) const;
  // Forgets everything (a new document has no listeners).
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string event;
    uint64_t id;
    uint64_t handler;
  };
  std::vector<Entry> entries_;
  uint64_t next_id_ = 1;
};

// What the built-in commands need of the window that called them.
struct BuiltinHost {
  EventListeners& listeners;
  Window& window;
  // Delivers an event to the page listeners of every window whose label
  // passes `label_filter` (all windows when the filter is empty).
  std::function<Status(std::string_view label_filter, std::string_view event,
                       std::string payload_json)>
      deliver;
};

// Answers the request when its command is one of builtin_command_keys() and
// returns true; returns false (nothing sent) for any other name.
bool handle_builtin(Request& request, BuiltinHost& host);

}  // namespace qiron_host
