/*
 * Turns the folder settings into a running file watch whose reports feed the new-file queue, from
 * which run_new_file_thread offers files once they settle.
 */
#include "commands/folder_watch.h"

#include <mutex>
#include <string>
#include <vector>

#include "commands/rom_files.h"
#include "startup/log.h"

namespace cartola {

void restart_watcher(State& state) {
    std::vector<std::string> folders;
    bool watch = false;
    {
        // Copying lets this lock go before watcher_lock is taken, so the two are never held
        // together here.
        std::lock_guard guard(state.settings_lock);
        folders = state.settings.folders;
        watch = state.settings.watch;
    }
    std::lock_guard guard(state.watcher_lock);
    // Done before the early return, so that switching the watch off or emptying the folder list
    // also ends the old one.
    state.watcher.reset();
    if (!watch || folders.empty()) {
        return;
    }
    auto started = platform::start_file_watch(
        [sender = state.new_file_sender](const Result<platform::WatchReport>& report) {
            on_watch_event(sender, report);
        });
    if (!started) {
        return;
    }
    for (const std::string& folder : folders) {
        if (auto covered = (*started)->watch_recursive(folder); !covered) {
            write_log_line("can't watch " + log_path(folder) + ": " + covered.error().text);
        }
    }
    state.watcher = std::move(*started);
}

void on_watch_event(const NewFileChannel::Sender& sender,
                    const Result<platform::WatchReport>& report) {
    if (!report) {
        return;
    }
    if (report->kind != platform::WatchKind::Created &&
        report->kind != platform::WatchKind::Modified) {
        return;
    }
    // A path may be queued repeatedly; the sweeper keys pending files by path, so a repeat only
    // restarts the settling time.
    for (const std::string& path : report->paths) {
        if (is_rom_file(path)) {
            sender.send(std::filesystem::path(path));
        }
    }
}

}  // namespace cartola
