// The GTK backend's small dialogs: the start-up notice (show_notice in
// host.h) and a question over the main window (Window::ask).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "../host.h"

namespace qiron_host::gtk {

// Shows `question` over `parent` and returns at once; `answer` is called on
// the loop thread when the trader picks a choice. The dialog goes with its
// parent, and then nothing is called. Loop thread only.
void show_question(GtkWindow* parent, Question question, std::function<void(bool first)> answer);

}  // namespace qiron_host::gtk
