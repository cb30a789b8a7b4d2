// The floor for the start-up benchmark: a bare GTK window with one web view
// and an empty page, nothing else.
//
// Run alone, it prints the wall-clock time (ms since the Unix epoch) at
// which its page's first script ran, then exits. Run by WebKitWebDriver
// (WEBKIT_INSPECTOR_SERVER set), it takes automation the way the app's host
// does, so that both are launched and measured the same way; the time is
// then in window.__benchFirstScript and the window lives until the
// session ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><script>"
    "window.__benchFirstScript = performance.timeOrigin + performance.now();"
    "webkit.messageHandlers.bench.postMessage(String(window.__benchFirstScript));"
    "</script></head><body></body></html>";

bool automated = false;
WebKitWebView* view = nullptr;

// The 4.1 API hands the message over as a WebKitJavascriptResult.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (automated) return;
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("first-script-ms %s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  automated = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  WebKitWebContext* context = webkit_web_context_get_default();
  if (automated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                      "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_main();
  gtk_widget_destroy(window);
  return 0;
}
