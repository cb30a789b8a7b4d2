// The GTK backend's small dialogs; see dialogs.h.
//
// The notice runs before any main window or event loop exists, so
// gtk_dialog_run's nested loop is the only loop; the pending events are
// worked off after the dialog is gone so that it leaves the screen before
// the process ends. The question runs on the main loop, beside the window.
#include "dialogs.h"

#include <string>
#include <utility>

namespace qiron_host {
namespace {

// Centred lines read well in both directions: a Persian paragraph and an
// English one side by side, each in its own direction, look aligned alike.
void centre_texts(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (!GTK_IS_LABEL(c->data)) continue;
    GtkLabel* label = GTK_LABEL(c->data);
    gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(label, 0.5f);
    gtk_widget_set_halign(GTK_WIDGET(label), GTK_ALIGN_CENTER);
  }
  g_list_free(children);
}

// The two choices' response ids.
constexpr int kFirst = 1;
constexpr int kSecond = 2;

struct Pending {
  std::function<void(bool)> answer;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  // Escape and the window manager's close come as other ids: the question
  // waits for one of its choices.
  if (response != kFirst && response != kSecond) return;
  auto answer = std::exchange(static_cast<Pending*>(data)->answer, nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answer) answer(response == kFirst);
}

gboolean keep_open(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

// A message dialog with the texts of a notice or a question, centred, not
// resizable. A toplevel belongs to GTK from its creation; gtk_widget_destroy
// is its one release.
GtkWidget* message_dialog(GtkWindow* parent, GtkDialogFlags flags, GtkMessageType type,
                          GtkButtonsType buttons, const std::string& title,
                          const std::string& headline, const std::string& body) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, flags, type, buttons, "%s", headline.c_str());
  if (!body.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  centre_texts(GTK_MESSAGE_DIALOG(dialog));
  return dialog;
}

}  // namespace

namespace gtk {

void show_question(GtkWindow* parent, Question question, std::function<void(bool first)> answer) {
  GtkWidget* dialog = message_dialog(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                     GTK_BUTTONS_NONE, question.title, question.headline, question.body);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.second.c_str(), kSecond);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.first.c_str(), kFirst);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirst);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(keep_open), nullptr);
  // The pending answer lives as long as the handler: freed with the dialog,
  // whether a choice or the parent's end destroys it.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(answer)},
                        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace gtk

Status show_notice(const Notice& notice) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return qiron_lib::err("failed to initialise GTK: cannot open display");
  }
  GtkWidget* dialog = message_dialog(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                     notice.title, notice.headline, notice.body);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));  // OK, Enter, Escape or the window's close
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return {};
}

}  // namespace qiron_host
