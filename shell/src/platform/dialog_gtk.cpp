/*
 * Runs GTK's dialogs: a message box that blocks its caller in a nested loop, and a folder picker
 * whose caller waits on another thread. For the picker, the worker posts the work to the main
 * thread and blocks on a future, which the dialog's response handler fulfils.
 */
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/dialog.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"

namespace cartola::platform {
namespace {

using FolderChoice = Result<std::optional<std::filesystem::path>>;

// Shared by the waiting worker, the posted task and the signal connection. A set `chooser` in the
// handler means that no answer has been given yet.
struct FolderPick {
    GObjectPtr<GtkFileChooserNative> chooser;
    std::promise<FolderChoice> answer;
};

FolderChoice chosen_folder(GtkFileChooser* chooser) {
    GObjectPtr<GFile> file = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(chooser));
    if (!file) {
        return fail("the folder picker gave no folder");
    }
    // GIO gives no path for a location without a local one, so the error names its URI instead.
    GCharPtr path(g_file_get_path(file.get()));
    if (!path) {
        GCharPtr uri(g_file_get_uri(file.get()));
        return fail(std::string("the picked folder has no path on this computer: ") +
                    (uri ? uri.get() : "?"));
    }
    return std::optional<std::filesystem::path>(std::filesystem::path(path.get()));
}

void show_folder_picker(std::shared_ptr<FolderPick> pick, const std::string& title) {
    pick->chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    // The connection owns this heap copy, which keeps the pick alive after the worker has
    // returned; the destroy notify below deletes it.
    auto* held = new std::shared_ptr<FolderPick>(pick);
    g_signal_connect_data(
        pick->chooser.get(), "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto& self = *static_cast<std::shared_ptr<FolderPick>*>(data);
            // A promise takes one value and throws on a second, so a repeated response must stop
            // here.
            if (!self->chooser) {
                return;
            }
            // Any response other than accept counts as no choice, not as a failure.
            self->answer.set_value(response == GTK_RESPONSE_ACCEPT
                                       ? chosen_folder(GTK_FILE_CHOOSER(dialog))
                                       : FolderChoice(std::nullopt));
            // The picker is done with; the last reference goes once the signal returns.
            g_object_ref(dialog);
            g_idle_add(
                [](gpointer object) -> gboolean {
                    g_object_unref(object);
                    return G_SOURCE_REMOVE;
                },
                dialog);
            // Breaks the cycle in which the pick holds the chooser, whose signal connection holds
            // the pick.
            self->chooser.reset();
        }),
        held,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FolderPick>*>(data); },
        GConnectFlags{});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pick->chooser.get()), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pick->chooser.get()));
}

}  // namespace

void show_message_dialog(const std::string& title, const std::string& message) {
    // The message goes through "%s" so that a percent sign in it is not read as a format.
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

Result<std::optional<std::filesystem::path>> pick_folder_from_worker(const std::string& title) {
    auto pick = std::make_shared<FolderPick>();
    auto answer = pick->answer.get_future();
    // The title is captured by value, so the task has its own copy.
    post_to_main([pick, title] { show_folder_picker(pick, title); });
    return answer.get();
}

}  // namespace cartola::platform
