// The GTK backend's notice: a message dialog run on its own small loop; see
// show_notice in host.h.
//
// It runs before any main window or event loop exists, so gtk_dialog_run's
// nested loop is the only loop; the pending events are worked off after the
// dialog is gone so that it leaves the screen before the process ends.
#include <gtk/gtk.h>

#include "../host.h"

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

}  // namespace

Status show_notice(const Notice& notice) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return qiron_lib::err("failed to initialise GTK: cannot open display");
  }
  // A toplevel belongs to GTK from its creation; gtk_widget_destroy below is
  // the one release.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", notice.headline.c_str());
  if (!notice.body.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.body.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), notice.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  centre_texts(GTK_MESSAGE_DIALOG(dialog));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));  // OK, Enter, Escape or the window's close
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return {};
}

}  // namespace qiron_host
