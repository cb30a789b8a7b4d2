// The GTK 3 + WebKitGTK 4.1 backend of the host: run_application.
//
// One GtkWindow with one WebKitWebView per configuration. The page is served
// by the app protocol "qiron" from Config.assets; the internal bridge and
// the configuration's page-global scripts are injected into the top frame
// at document start; IPC messages arrive through a script message handler
// with reply. When the view's web process ends, the window-event listeners
// hear of it (kViewEnded) and decide; the backend only reports it and loads
// the page again when asked. Every GTK and WebKit call happens on the thread
// that runs the event loop; other threads reach the window only through
// LoopQueue.
#include <gtk/gtk.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../host.h"
#include "../ipc.h"
#include "dialogs.h"
#include "gobject.h"

namespace qiron_host {
namespace gtk {
namespace {

// ---------------------------------------------------------------------------
// Work queued on the event loop from any thread.
//
// Always queued, never run in place: a command that asks for a close gets
// its reply out before the window goes (g_main_context_invoke would run the
// work at once when called on the loop's own thread).
class LoopQueue {
 public:
  static void open() {
    std::lock_guard<std::mutex> lock(mu_);
    loop_thread_ = std::this_thread::get_id();
    open_ = true;
  }
  // After this every post fails; called when the event loop has ended.
  static void close() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
  }
  static bool on_loop_thread() {
    std::lock_guard<std::mutex> lock(mu_);
    return open_ && std::this_thread::get_id() == loop_thread_;
  }
  static Status post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!open_) return qiron_lib::err("the event loop is not running");
    Owned<GSource> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    // The source owns the task from here and frees it when it is done or
    // dropped with the context.
    g_source_set_callback(source.get(), run_task, new std::function<void()>(std::move(fn)),
                          free_task);
    g_source_attach(source.get(), nullptr);
    return {};
  }

 private:
  static gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

  static inline std::mutex mu_;
  static inline bool open_ = false;
  static inline std::thread::id loop_thread_;
};

class Application;

// ---------------------------------------------------------------------------
// The window handle the application code holds. Its GTK objects are touched
// only on the loop thread; from elsewhere it only queues work.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // `page_uri`: the configured page, for reload().
  WebWindow(std::string label, std::string page_uri, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)),
        page_uri_(std::move(page_uri)),
        window_(Owned<GtkWidget>::ref(window)),
        view_(Owned<WebKitWebView>::ref(view)) {}

  const std::string& label() const override { return label_; }

  Status close() override {
    return queue([](WebWindow& w) { gtk_window_close(GTK_WINDOW(w.window_.get())); });
  }
  Status destroy() override {
    return queue([](WebWindow& w) { gtk_widget_destroy(w.window_.get()); });
  }
  Status emit(std::string_view event, std::string payload_json) override {
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr) ||
        !g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) {
      return qiron_lib::err("event name and payload must be UTF-8");
    }
    return queue([e = std::string(event), p = std::move(payload_json)](WebWindow& w) {
      w.deliver(e, p);
    });
  }
  Status reload() override {
    return queue([](WebWindow& w) { w.load_page(); });
  }
  Status ask(Question question, std::function<void(bool)> answer) override {
    return queue([q = std::move(question), a = std::move(answer)](WebWindow& w) mutable {
      show_question(GTK_WINDOW(w.window_.get()), std::move(q), std::move(a));
    });
  }

  // Loop thread: the configured page, from the start (a new web process
  // when the last one has ended).
  void load_page() {
    if (alive_) webkit_web_view_load_uri(view_.get(), page_uri_.c_str());
  }

  EventListeners& listeners() { return listeners_; }
  WebKitWebView* view() const { return view_.get(); }
  GtkWidget* widget() const { return window_.get(); }
  bool alive() const { return alive_; }

  // Loop thread: the GtkWindow is gone.
  void mark_destroyed() {
    alive_ = false;
    listeners_.clear();
  }
  // Loop thread, at the end of the run: handles that outlive the loop (a
  // watchdog's, say) must not release GTK objects from another thread.
  void release_gtk_objects() {
    alive_ = false;
    view_.reset();
    window_.reset();
  }

  // Loop thread: sends one event to the page listeners of `event`.
  void deliver(const std::string& event, const std::string& payload) {
    if (!alive_) return;
    std::string targets = listeners_.targets_json(event);
    if (targets.empty()) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    g_variant_builder_add(&args, "{sv}", "targets", g_variant_new_string(targets.c_str()));
    const std::string& body = event_delivery_function();
    webkit_web_view_call_async_javascript_function(
        view_.get(), body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
        nullptr, nullptr, nullptr, on_delivered, nullptr);
  }

 private:
  template <class F>
  Status queue(F fn) {
    std::weak_ptr<WebWindow> weak = weak_from_this();
    return LoopQueue::post([weak, fn = std::move(fn)]() mutable {
      if (auto self = weak.lock(); self && self->alive_) fn(*self);
    });
  }

  static void on_delivered(GObject* source, GAsyncResult* result, gpointer) {
    OwnedError error;
    Owned<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, error.out()));
    // A page that is loading or gone misses the event; nothing to repair.
  }

  std::string label_;
  std::string page_uri_;
  Owned<GtkWidget> window_;
  Owned<WebKitWebView> view_;
  EventListeners listeners_;
  bool alive_ = true;  // loop thread only
};

// ---------------------------------------------------------------------------
// The app's own pages and files. Nothing else: not about:blank or srcdoc
// (a blank document in the main frame would get the bridge injected like
// the page), not blob: or data: documents, which have no policy of ours.
bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u == "qiron://localhost" || u.rfind("qiron://localhost/", 0) == 0;
}

// The URL pattern of the app's documents, for the injected scripts.
constexpr const char* kAppDocuments[] = {"qiron://localhost/*", nullptr};

// Content-blocker rules: every load is blocked but the app's own files and
// what the page makes in memory (data: and its own blob: URLs). The page's
// policy names no network origin either; this holds even for a document or
// a worker that the policy does not cover.
constexpr std::string_view kContentRules = R"JSON([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^qiron://localhost/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:qiron://localhost/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}}
])JSON";

// The compiled filter is kept in the cache folder under a name that carries
// the rules' hash, so a start loads it instead of compiling it again, and
// rules that changed are never answered by an older compiled set.
std::string content_filter_id() {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : kContentRules) h = (h ^ c) * 0x100000001b3ull;
  static const char digits[] = "0123456789abcdef";
  std::string id = "qiron-app-only-";
  for (int shift = 60; shift >= 0; shift -= 4) id.push_back(digits[(h >> shift) & 0xf]);
  return id;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Element `index` of the message, when it is a string: all of its bytes, so
// that a NUL inside a command name or key is part of it rather than its end.
std::string text_of(JSCValue* array, guint index, bool* is_text) {
  Owned<JSCValue> item(jsc_value_object_get_property_at_index(array, index));
  *is_text = false;
  if (!item || !jsc_value_is_string(item.get())) return {};
  Owned<GBytes> bytes(jsc_value_to_string_as_bytes(item.get()));
  if (!bytes) return {};
  *is_text = true;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", size);
}

// Elements 3 and 4 of the message, a detached member's key and text: none
// when element 3 is absent, false when the pair is malformed. The text's
// bytes stay in the GBytes that the engine wrote them into.
bool detached_of(JSCValue* message, std::optional<DetachedText>* out) {
  Owned<JSCValue> key(jsc_value_object_get_property_at_index(message, 3));
  if (!key || jsc_value_is_undefined(key.get())) return true;
  Owned<JSCValue> text(jsc_value_object_get_property_at_index(message, 4));
  if (!jsc_value_is_string(key.get()) || !text || !jsc_value_is_string(text.get())) return false;
  Owned<GBytes> bytes(jsc_value_to_string_as_bytes(text.get()));
  OwnedText name(jsc_value_to_string(key.get()));
  if (!bytes || !name.get()) return false;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  DetachedText d;
  d.key = name.get();
  d.size = size;
  d.bytes = std::shared_ptr<const char>(data, [held = std::move(bytes)](const char*) {});
  *out = std::move(d);
  return true;
}

// The page-side form of a success value: the JSON text as a string, or a
// text value as [text], which the bridge hands on without parsing it.
Owned<JSCValue> reply_value(JSCContext* context, Reply::Kind kind, const std::string& payload) {
  Owned<GBytes> bytes(g_bytes_new_static(payload.data(), payload.size()));
  Owned<JSCValue> text(jsc_value_new_string_from_bytes(context, bytes.get()));
  if (kind == Reply::Kind::kJson) return text;
  Owned<JSCValue> boxed(jsc_value_new_array(context, G_TYPE_NONE));
  jsc_value_object_set_property_at_index(boxed.get(), 0, text.get());
  return boxed;
}

// Answers one message, on the loop thread, whichever thread replies.
Reply reply_to(JSCValue* message, WebKitScriptMessageReply* raw) {
  auto reply = Owned<WebKitScriptMessageReply>::ref(raw);
  auto context = Owned<JSCContext>::ref(jsc_value_get_context(message));
  return Reply::typed([reply, context](Reply::Kind kind, std::string payload) {
    auto send = [reply, context, kind, payload = std::move(payload)]() {
      if (kind == Reply::Kind::kError) {
        // The error travels as a C string; a NUL in it (a refused command
        // name that holds one) is written out rather than ending the text.
        webkit_script_message_reply_return_error_message(reply.get(),
                                                         nul_free_text(payload).c_str());
        return;
      }
      // One text crosses the process boundary instead of a tree of values.
      webkit_script_message_reply_return_value(reply.get(),
                                               reply_value(context.get(), kind, payload).get());
    };
    if (LoopQueue::on_loop_thread()) {
      send();
    } else {
      // Once the loop is gone there is no page left to answer.
      (void)LoopQueue::post(std::move(send));
    }
  });
}

// The body of a response of the app protocol, owned by the GBytes.
Owned<GBytes> bytes_of(std::string body) {
  auto* owned = new std::string(std::move(body));
  return Owned<GBytes>(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned));
}

// ---------------------------------------------------------------------------
class Application {
 public:
  Application(AppBuilder& builder, Config config)
      : builder_(builder), config_(std::move(config)) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application() {
    // A filter still compiling must not call back into a gone object.
    g_cancellable_cancel(cancellable_.get());
    if (main_) main_->release_gtk_objects();
    if (ucm_) g_signal_handlers_disconnect_by_data(ucm_.get(), this);
    if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  }

  Status build();
  void run() { gtk_main(); }

 private:
  Status build_context();
  Status build_content_manager();
  void build_window();
  void install_content_filter();
  void load_page();

  void dispatch(Request& request);
  void notify(WindowEvent& event);
  Status deliver(std::string_view label_filter, std::string_view event, std::string payload);

  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_filter_loaded(GObject* store, GAsyncResult* result, gpointer self);
  void use_filter(WebKitUserContentFilter* filter);
  static void on_filter_saved(GObject* store, GAsyncResult* result, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  AppBuilder& builder_;
  Config config_;
  std::string launch_key_;
  bool automation_ = false;
  int last_width_ = 0, last_height_ = 0;
  std::string cache_dir_;
  Owned<GCancellable> cancellable_{g_cancellable_new()};
  Owned<WebKitUserContentFilterStore> filter_store_;
  Owned<WebKitWebContext> context_;
  Owned<WebKitUserContentManager> ucm_;
  std::shared_ptr<WebWindow> main_;
};

Status Application::build() {
  auto key = make_launch_key();
  if (!key) return std::move(key).take_error();
  launch_key_ = std::move(key).value();
  automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (auto st = build_context(); !st) return st;
  if (auto st = build_content_manager(); !st) return st;
  build_window();
  install_content_filter();
  return {};
}

Status Application::build_context() {
  std::string dir_name = config_.identifier.empty() ? lower_ascii(config_.product_name)
                                                    : config_.identifier;
  OwnedText data_dir(g_build_filename(g_get_user_data_dir(), dir_name.c_str(), nullptr));
  OwnedText cache_dir(g_build_filename(g_get_user_cache_dir(), dir_name.c_str(), nullptr));
  cache_dir_ = cache_dir.get();
  Owned<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  context_ = Owned<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!context_) return qiron_lib::err("unable to create the web context");

  // Secure and CORS-enabled: a secure context for storage APIs and same-
  // origin fetches of the page's own files. Not "local": that breaks them.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "qiron");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qiron");
  webkit_web_context_register_uri_scheme(context_.get(), "qiron", on_scheme, this, nullptr);

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

Status Application::build_content_manager() {
  ucm_ = Owned<WebKitUserContentManager>(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          ucm_.get(), kIpcHandlerName, nullptr)) {
    return qiron_lib::err("unable to register the IPC message handler");
  }
  g_signal_connect(ucm_.get(), "script-message-with-reply-received::qiron",
                   G_CALLBACK(on_message), this);

  auto add_script = [this](const std::string& source) {
    Owned<WebKitUserScript> script(webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppDocuments, nullptr));
    webkit_user_content_manager_add_script(ucm_.get(), script.get());
  };
  add_script(ipc_bridge_script(launch_key_, config_.window.label));
  for (const auto& source : config_.init_scripts) add_script(source);
  return {};
}

void Application::build_window() {
  const WindowConfig& wc = config_.window;
  // GTK owns the toplevel; WebWindow keeps a reference of its own so the
  // object outlives gtk_widget_destroy for the handles still around.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", ucm_.get(),
      "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr)));
  Owned<WebKitWebView> view_ref(view);
  std::string path = wc.url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  main_ = std::make_shared<WebWindow>(wc.label, "qiron://localhost/" + path, window, view);

  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_default_size(win, wc.width, wc.height);
  if (wc.min_width > 0 || wc.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (wc.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, wc.resizable);
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_deletable(win, wc.closable);
  gtk_window_set_keep_above(win, wc.always_on_top);
  gtk_window_set_focus_on_map(win, wc.focus);
  if (wc.maximized) gtk_window_maximize(win);
  if (wc.fullscreen) gtk_window_fullscreen(win);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (automation_) g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (wc.visible) {
    gtk_widget_show_all(window);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
}

// The page loads only once the filter is in place, so that not even its
// first requests pass unfiltered.
void Application::install_content_filter() {
  OwnedText path(g_build_filename(cache_dir_.c_str(), "content-filters", nullptr));
  filter_store_ = Owned<WebKitUserContentFilterStore>(webkit_user_content_filter_store_new(path.get()));
  webkit_user_content_filter_store_load(filter_store_.get(), content_filter_id().c_str(),
                                        cancellable_.get(), on_filter_loaded, this);
}

void Application::on_filter_loaded(GObject* store, GAsyncResult* result, gpointer self) {
  OwnedError error;
  Owned<WebKitUserContentFilter> filter(webkit_user_content_filter_store_load_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, error.out()));
  if (!filter && g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* app = static_cast<Application*>(self);
  if (filter) {
    app->use_filter(filter.get());
    return;
  }
  // Not compiled yet (a first start, or rules that changed): compile them.
  Owned<GBytes> rules(g_bytes_new_static(kContentRules.data(), kContentRules.size()));
  webkit_user_content_filter_store_save(app->filter_store_.get(), content_filter_id().c_str(), rules.get(),
                                        app->cancellable_.get(), on_filter_saved, self);
}

void Application::on_filter_saved(GObject* store, GAsyncResult* result, gpointer self) {
  OwnedError error;
  Owned<WebKitUserContentFilter> filter(webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, error.out()));
  if (!filter && g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* app = static_cast<Application*>(self);
  if (!filter) {
    // The page's own policy still names no network origin; say that the
    // second wall is missing rather than keep the journal closed.
    std::fprintf(stderr, "[QIRON] content filter not installed (%s); the page policy alone keeps requests inside\n",
                 error ? error.message() : "unknown error");
  }
  app->use_filter(filter.get());
}

// The filter in place (or none, said already), the page loads.
void Application::use_filter(WebKitUserContentFilter* filter) {
  if (filter) webkit_user_content_manager_add_filter(ucm_.get(), filter);
  load_page();
}

void Application::load_page() { main_->load_page(); }

// ---------------------------------------------------------------------------
void Application::dispatch(Request& request) {
  if (!config_.permissions ||
      !config_.permissions(request.command, request.window_label, request.local)) {
    request.reply.reject("Command " + request.command + " not allowed by ACL");
    return;
  }
  BuiltinHost host{main_->listeners(), *main_,
                   [this](std::string_view label, std::string_view event, std::string payload) {
                     return deliver(label, event, std::move(payload));
                   }};
  try {
    if (handle_builtin(request, host)) return;
    const InvokeHandler& handler = builder_.handler();
    if (!handler || !handler(request)) {
      request.reply.reject("Command " + request.command + " not found");
    }
  } catch (const std::exception& e) {
    // Nothing may unwind into GLib's C frames; the page still gets its one reply.
    request.reply.reject(std::string("command failed: ") + e.what());
  } catch (...) {
    request.reply.reject("command failed");
  }
}

Status Application::deliver(std::string_view label_filter, std::string_view event,
                            std::string payload) {
  if (!label_filter.empty() && label_filter != main_->label()) return {};
  return main_->emit(event, std::move(payload));
}

void Application::notify(WindowEvent& event) {
  std::shared_ptr<Window> window = main_;
  for (const auto& listener : builder_.listeners()) {
    try {
      listener(window, event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[QIRON] window event listener failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[QIRON] window event listener failed\n");
    }
  }
}

// ---------------------------------------------------------------------------
void Application::on_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (!is_app_uri(webkit_uri_scheme_request_get_uri(request)) || !app->config_.assets) {
    OwnedError error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an app address");
    webkit_uri_scheme_request_finish_error(request, *error.out());
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse asset = app->config_.assets(path ? path : "/");

  const auto size = static_cast<gint64>(asset.body.size());
  Owned<GBytes> body = bytes_of(std::move(asset.body));
  Owned<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  Owned<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(asset.status), nullptr);
  // Content-Type goes into the header map: once a map is set, the separate
  // content-type setter is ignored.
  Owned<SoupMessageHeaders> headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (const auto& [name, value] : asset.headers) {
    soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
  }
  // The response takes a reference of its own (transfer full).
  webkit_uri_scheme_response_set_http_headers(response.get(),
                                              soup_message_headers_ref(headers.get()));
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Application::on_message(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  auto* app = static_cast<Application*>(self);
  Request request;
  request.reply = reply_to(message, reply);
  bool key_is_text = false, cmd_is_text = false, args_is_text = false;
  if (!jsc_value_is_array(message)) {
    request.reply.reject("invalid IPC message");
    return TRUE;
  }
  std::string key = text_of(message, 0, &key_is_text);
  request.command = text_of(message, 1, &cmd_is_text);
  request.args_json = text_of(message, 2, &args_is_text);
  if (!cmd_is_text || !detached_of(message, &request.detached)) {
    request.reply.reject("invalid IPC message");
    return TRUE;
  }
  request.window_label = app->main_->label();
  // The key proves the bridge sent it; the address proves the bridge still
  // sits in an app document (a message can arrive after the view moved on).
  request.local = key_is_text && launch_key_matches(app->launch_key_, key) &&
                  is_app_uri(webkit_web_view_get_uri(app->main_->view()));
  request.window = app->main_;
  request.state = app->builder_.shared_state().get();
  app->dispatch(request);
  return TRUE;
}

gboolean Application::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (is_app_uri(uri)) return FALSE;  // the default: go ahead
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The page uses no frames. A frame could only hold a document that is
      // not the app's, or the app's own page, which must not run framed
      // (without the bridge it would keep a browser store of its own beside
      // the journal).
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) && is_app_uri(uri)) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* Application::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no second web view, ever
}

void Application::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts without listeners; the old one's callbacks are gone.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Application*>(self)->main_->listeners().clear();
}

// The window carries the page's title (it follows the page's language);
// the configured one stands until the page names one, and while a page
// loads or has none.
void Application::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (!app->main_->alive()) return;
  const char* title = webkit_web_view_get_title(view);
  std::string shown = title && *title ? std::string(title) : app->config_.window.title;
  gtk_window_set_title(GTK_WINDOW(app->main_->widget()), shown.c_str());
}

void Application::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* app = static_cast<Application*>(self);
  // The page that listened is gone; an event for it would go nowhere.
  app->main_->listeners().clear();
  WindowEvent::ViewEnd end = WindowEvent::ViewEnd::kCrashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = WindowEvent::ViewEnd::kOutOfMemory;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = WindowEvent::ViewEnd::kEnded;
  WindowEvent event(WindowEvent::Kind::kViewEnded, end);
  app->notify(event);
}

gboolean Application::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  WindowEvent event(WindowEvent::Kind::kCloseRequested);
  static_cast<Application*>(self)->notify(event);
  return event.close_prevented() ? TRUE : FALSE;
}

void Application::on_destroy(GtkWidget*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  app->main_->mark_destroyed();
  WindowEvent event(WindowEvent::Kind::kDestroyed);
  app->notify(event);
  gtk_main_quit();  // the only window is gone
}

gboolean Application::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  WindowEvent event(WindowEvent::Kind::kFocused);
  static_cast<Application*>(self)->notify(event);
  return FALSE;
}

gboolean Application::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  WindowEvent event(WindowEvent::Kind::kBlurred);
  static_cast<Application*>(self)->notify(event);
  return FALSE;
}

gboolean Application::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* app = static_cast<Application*>(self);
  const GdkEventConfigure& c = event->configure;
  if (c.width != app->last_width_ || c.height != app->last_height_) {
    app->last_width_ = c.width;
    app->last_height_ = c.height;
    WindowEvent resized(WindowEvent::Kind::kResized);
    app->notify(resized);
  }
  return FALSE;
}

void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self) {
  auto* app = static_cast<Application*>(self);
  // "major.minor.micro"; a part that is missing or not a number reads as 0.
  unsigned parts[3] = {0, 0, 0};
  const std::string& v = app->config_.version;
  const char* p = v.data();
  const char* end = v.data() + v.size();
  for (unsigned& part : parts) {
    auto [next, ec] = std::from_chars(p, end, part);
    if (ec != std::errc() || next == end || *next != '.') break;
    p = next + 1;
  }
  const auto [major, minor, micro] = parts;
  Owned<WebKitApplicationInfo> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), lower_ascii(app->config_.product_name).c_str());
  webkit_application_info_set_version(info.get(), static_cast<guint64>(major),
                                      static_cast<guint64>(minor), static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* Application::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  return app->main_->alive() ? app->main_->view() : nullptr;
}

void Application::on_view_close(WebKitWebView*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (app->main_->alive()) gtk_widget_destroy(app->main_->widget());
}

}  // namespace
}  // namespace gtk

// The page reaches the core through the script message handler and the
// app scheme only; WebKitGTK needs no http origin for either.
TransportOrigins transport_origins() { return {}; }

Status run_application(AppBuilder& builder, Config config) {
  std::string program = gtk::lower_ascii(config.product_name);
  if (!program.empty()) g_set_prgname(program.c_str());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return qiron_lib::err("failed to initialise GTK: cannot open display");
  }
  gtk::LoopQueue::open();
  Status result;
  {
    gtk::Application app(builder, std::move(config));
    result = app.build();
    if (result) app.run();
  }
  gtk::LoopQueue::close();
  return result;
}

}  // namespace qiron_host
