// The web-view application framework: the platform-neutral interface.
//
// src/lib talks to the window, the web view and the event loop only through
// the types declared here. A backend (gtk/ on Linux; a WebView2 one can follow)
// implements `run_application` and the `Window` it hands out.
//
// Threads: the backend calls the invoke handler and the window-event
// listeners on the event-loop thread, one call at a time. `Window::close`,
// `Window::destroy`, `Window::emit`, `Window::reload` and `Window::ask` may
// be called from any thread: they queue their work on the event loop and
// fail with a text when the loop can no longer take it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../lib/json/canonical.h"
#include "../lib/result.h"
#include "../lib/text/utf8.h"

namespace qiron_host {

using qiron_lib::Result;
using qiron_lib::Status;

// A question put over a window: texts laid out as a Notice's (below), and
// the labels of its two choices.
struct Question {
  std::string title;
  std::string headline;
  std::string body;
  std::string first;
  std::string second;
};

// A window of the application, as the application code sees it.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Asks the window to close; the request passes the window-event listeners
  // (which may hold it) like a close from the title bar.
  virtual Status close() = 0;
  // Destroys the window without asking anyone.
  virtual Status destroy() = 0;
  // Sends an event with a JSON payload to every page listener of `event`.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Loads the configured page afresh, as at start-up; after the view's
  // content process has ended this starts a new one.
  virtual Status reload() = 0;
  // Puts `question` over the window and calls `answer` once, on the
  // event-loop thread: true for its first choice, false for its second. The
  // question cannot be dismissed without a choice; nothing is called when
  // the window goes first.
  virtual Status ask(Question question, std::function<void(bool first)> answer) = 0;
};

// Events of a window delivered to the window-event listeners.
class WindowEvent {
 public:
  enum class Kind {
    kCloseRequested,
    kDestroyed,
    kFocused,
    kBlurred,
    kResized,
    // The process that runs the window's page ended while the window stays:
    // the page is gone (its listeners with it) and the view shows at most
    // its last frame until something loads it again.
    kViewEnded,
  };
  // Why the page's process ended, as far as the web view can tell.
  enum class ViewEnd {
    kCrashed,      // a fault, or a signal from outside (kill -9 included)
    kOutOfMemory,  // the web view ended it over its memory limit
    kEnded,        // ended on purpose by the web view's owner
  };
  explicit WindowEvent(Kind kind, ViewEnd view_end = ViewEnd::kCrashed)
      : kind_(kind), view_end_(view_end) {}
  Kind kind() const { return kind_; }
  // Only meaningful for kViewEnded.
  ViewEnd view_end() const { return view_end_; }
  // Only meaningful for kCloseRequested: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  ViewEnd view_end_;
  bool close_prevented_ = false;
};

using WindowEventListener = std::function<void(const std::shared_ptr<Window>&, WindowEvent&)>;

// The one-shot reply channel of a request: exactly one of resolve,
// resolve_text or reject. Whatever reaches the sink is well-formed UTF-8:
// each maximal ill-formed subpart of a payload is replaced by U+FFFD.
class Reply {
 public:
  // What one answer carries.
  enum class Kind {
    kJson,   // one JSON value, as text
    kText,   // a text that is itself the value: the page receives it as a string
    kError,  // the error text
  };
  // Receives the answer as it was sent; a backend that can hand the page a
  // string without JSON quoting takes this one.
  using TypedSink = std::function<void(Kind kind, std::string payload)>;
  // ok == true: payload is one JSON value (a text value arrives as its JSON
  // string literal); ok == false: payload is the error text.
  using Sink = std::function<void(bool ok, std::string payload)>;

  Reply() = default;
  explicit Reply(Sink sink) {
    if (!sink) return;
    sink_ = [sink = std::move(sink)](Kind kind, std::string payload) {
      if (kind == Kind::kText) payload = qiron_lib::json::quote(payload);
      sink(kind != Kind::kError, std::move(payload));
    };
  }
  static Reply typed(TypedSink sink) {
    Reply r;
    r.sink_ = std::move(sink);
    return r;
  }
  // A moved-from std::function is only "valid but unspecified": empty the
  // source explicitly so that it can never answer a second time.
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void resolve(std::string json_value) { send(Kind::kJson, std::move(json_value)); }
  // The value is `text` itself, not a JSON text.
  void resolve_text(std::string text) { send(Kind::kText, std::move(text)); }
  void reject(std::string text) { send(Kind::kError, std::move(text)); }
  bool sent() const { return !sink_; }

 private:
  // A web view turns the bytes into a page string; bytes it cannot decode
  // would give the page an error object or nothing instead of the text.
  // Valid answers pass without a copy.
  void send(Kind kind, std::string payload) {
    if (!sink_) return;
    TypedSink sink = std::exchange(sink_, nullptr);
    if (!qiron_lib::text::is_valid_utf8(payload)) payload = qiron_lib::text::decode_utf8_lossy(payload);
    sink(kind, std::move(payload));
  }
  // A request that nobody answered must not leave the page waiting forever.
  void drop() noexcept {
    if (!sink_) return;
    try {
      send(Kind::kError, "request dropped without a reply");
    } catch (...) {  // a destructor must not throw; the page sees no answer
    }
  }
  TypedSink sink_;
};

// Managed state, registered once per type under the type's full name.
class StateRegistry {
 public:
  // Returns false (and keeps the first) when the name is taken already.
  template <class T>
  bool manage(std::string type_name, std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.emplace(std::move(type_name), Entry{std::type_index(typeid(T)), std::move(value)})
        .second;
  }
  template <class T>
  T* get(std::string_view type_name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(std::string(type_name));
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return static_cast<T*>(it->second.value.get());
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// A text member of the argument object that travels beside the object's
// JSON text instead of inside it, so that a large text is neither escaped
// by the page nor unescaped and copied again here. The bytes are the
// page's text as UTF-8, owned by whatever the backend got them from.
struct DetachedText {
  std::string key;
  std::shared_ptr<const char> bytes;
  std::size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
  // The bytes of `text`, owned by the result.
  static DetachedText of(std::string key, std::string text) {
    auto owned = std::make_shared<std::string>(std::move(text));
    DetachedText d;
    d.key = std::move(key);
    d.size = owned->size();
    d.bytes = std::shared_ptr<const char>(owned, owned->data());
    return d;
  }
};

// One IPC call of the page.
struct Request {
  std::string command;         // exactly as the page sent it
  std::string args_json;       // the argument object as JSON text; empty when none was sent
  // The member of the argument object that args_json leaves out, if any
  // (RequestArgs puts the two together again).
  std::optional<DetachedText> detached;
  std::string window_label;    // the calling window, supplied by the backend
  bool local = false;          // true only for the top frame of the embedded page
  std::shared_ptr<Window> window;
  const StateRegistry* state = nullptr;
  Reply reply;
};

// Returns true when it handled (and answered) the request; false when the
// name is unknown, in which case the backend answers "Command {} not found".
using InvokeHandler = std::function<bool(Request&)>;

// Response of the app protocol for one path.
struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
  std::string body;
};
using AssetServer = std::function<AssetResponse(std::string_view path)>;

// Decides whether a command key may run for a window label and content kind.
using PermissionCheck =
    std::function<bool(std::string_view command, std::string_view window_label, bool local)>;

struct WindowConfig {
  std::string label;
  std::string url;  // page path inside the app protocol, e.g. "index.html"
  // The window's title until the page names its own: a backend shows the
  // page's document title on the window from then on (it follows the page's
  // language), and this one again while the page has none.
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
  bool fullscreen = false, maximized = false, always_on_top = false;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string csp;                        // the configured policy text
  AssetServer assets;                     // answers every request of the app protocol
  PermissionCheck permissions;            // consulted before the invoke handler
  std::vector<std::string> init_scripts;  // page-global scripts, run before the page's own;
                                          // window.__QIRON__ comes with global_api_script()
};

// The http origins through which a backend's transport carries the IPC and
// the file assets, for the page's policy. Empty where the transport does not
// use them: on the web view's loopback address such an origin is whatever
// server listens there, so a policy that names it lets the page reach that
// server.
struct TransportOrigins {
  std::string ipc;         // e.g. "http://ipc.localhost"
  std::string ipc_secure;  // e.g. "https://ipc.localhost"
  std::string asset;       // e.g. "http://asset.localhost"
};

// Implemented by the platform backend.
TransportOrigins transport_origins();

// The page-global script that defines window.__QIRON__ on top of the
// internal IPC bridge; a configuration that wants the global object adds it
// to its init_scripts (without it the page has the internal bridge only).
const std::string& global_api_script();

// The command keys of the framework's own built-in commands that a
// configuration may grant ("plugin:event|listen", ...).
const std::vector<std::string>& builtin_command_keys();

class AppBuilder {
 public:
  StateRegistry& state() { return *state_; }
  void invoke_handler(InvokeHandler handler) { handler_ = std::move(handler); }
  void add_window_event_listener(WindowEventListener l) { listeners_.push_back(std::move(l)); }

  // Builds the window from the configuration and runs the event loop on the
  // calling thread until the last window is gone.
  Status run(Config config);

  const InvokeHandler& handler() const { return handler_; }
  const std::vector<WindowEventListener>& listeners() const { return listeners_; }
  std::shared_ptr<StateRegistry> shared_state() const { return state_; }

 private:
  std::shared_ptr<StateRegistry> state_ = std::make_shared<StateRegistry>();
  InvokeHandler handler_;
  std::vector<WindowEventListener> listeners_;
};

// Implemented by the platform backend.
Status run_application(AppBuilder& builder, Config config);

// A short message for a start that goes no further, shown in a small window
// of its own (there is no main window then) with one button to dismiss it.
// Each text is a list of paragraphs, each laid out in its own direction, so
// one message may carry the same words in several languages.
struct Notice {
  std::string title;
  std::string headline;
  std::string body;
};

// Shows the notice and returns once the trader has dismissed it. Error: the
// reason no notice can be shown (no display); the caller has its own line on
// the error stream for that case. Called before run_application, never
// while the event loop runs. Implemented by the platform backend.
Status show_notice(const Notice& notice);

inline Status AppBuilder::run(Config config) { return run_application(*this, std::move(config)); }

}  // namespace qiron_host
