/*
 * Takes the program from a created application to a running one, and saves its state on the way
 * out. setup_app runs its steps in order and returns the first failure of the window or the tray,
 * before the folder watch, the media keys or either worker thread has been started. The saver
 * thread and on_run_event both reach the one shared State through the app and save its seen list.
 */
#include "ui/setup.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/path_text.h"
#include "commands/folder_watch.h"
#include "commands/new_files.h"
#include "platform/crash.h"
#include "platform/dialog.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "startup/log.h"
#include "startup/seen_list.h"
#include "ui/main_window.h"
#include "ui/media_keys.h"
#include "ui/tray.h"

namespace cartola {

std::string unwritable_folder_message(const std::filesystem::path& data_folder) {
    return "Cartola keeps everything in a folder next to it, and can't write to\n" +
           path_text(data_folder) +
           "\n\nMove the Cartola folder somewhere you can save files (your Desktop, Documents "
           "or a USB stick) and start it again.";
}

Result<> setup_app(platform::App& app, SetupInputs& inputs) {
    if (inputs.data_folder_state == DataFolder::NotWritable) {
        platform::show_message_dialog("Cartola", unwritable_folder_message(inputs.data_folder));
        platform::end_process(1);
    }
    if (auto opened = open_main_window(app, inputs.data_folder); !opened) {
        return opened;
    }
    if (auto tray = build_tray(app); !tray) {
        return tray;
    }
    restart_watcher(app.state<State>());
    if (media_keys_setting(app.state<State>())) {
        set_media_keys(app, MediaKeys::On);
    }
    try {
        start_new_file_thread(app, *inputs.new_file_receiver);
        // The lambda holds its own copy of app, because the detached thread runs on after this
        // call and its reference parameter are gone.
        platform::start_thread([app] { save_seen_periodically(app); }).detach();
    } catch (const std::system_error& error) {
        platform::fatal(std::string("could not start a worker thread: ") + error.what());
    }
    return {};
}

bool media_keys_setting(State& state) {
    std::lock_guard guard(state.settings_lock);
    return state.settings.media_keys;
}

void on_run_event(platform::App& app, platform::RunEvent event) {
    if (event != platform::RunEvent::Exit) {
        return;
    }
    // The saver thread may be up to 20 seconds from its next save, so this one catches the changes
    // since its last.
    save_seen_list(app.state<State>());
    write_log_line("Cartola closed");
}

void save_seen_periodically(platform::App app) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        save_seen_list(app.state<State>());
    }
}

}  // namespace cartola
