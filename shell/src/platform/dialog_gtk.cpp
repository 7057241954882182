#include <gtk/gtk.h>

#include "platform/dialog.h"

namespace cartola::platform {

void show_message_dialog(const std::string& title, const std::string& message) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the display see the dialog go before the caller moves on (often to end the process).
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
}

}  // namespace cartola::platform
