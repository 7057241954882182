/*
 * Adds a ROM folder to the settings and answers the page with the files found in it. The picker
 * and the search run in one piece of blocking work, so the thread that received the call is free
 * at once. State changes in a fixed order: the list in memory, the saved settings, the watch, then
 * the search.
 */
#include "commands/add_folder.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/path_text.h"
#include "commands/blocking_work.h"
#include "commands/folder_watch.h"
#include "commands/scan.h"
#include "platform/dialog.h"
#include "startup/desktop_info.h"
#include "startup/log.h"
#include "startup/settings.h"
#include "startup/state.h"

namespace cartola {

Result<nlohmann::json> add_rom_folder(State& state, const std::string& folder_text,
                                      const ScanProgressSink& progress) {
    // Logged before anything is checked, so a folder picked again shows in the log again.
    write_log_line("folder added: " + log_path(folder_text));
    {
        // Held only for the look-up and the append; the lock is released before save_settings gets
        // the same state.
        std::lock_guard guard(state.settings_lock);
        auto& folders = state.settings.folders;
        if (std::find(folders.begin(), folders.end(), folder_text) == folders.end()) {
            folders.push_back(folder_text);
        }
    }
    if (auto saved = save_settings(state); !saved) {
        return std::unexpected(saved.error());
    }
    restart_watcher(state);
    const std::vector<std::string> folders{folder_text};
    // The list passed here holds just this folder, not settings.folders. A folder that was already
    // listed is still searched.
    const std::vector<RomFile> found =
        find_rom_files(state, folders, RomSelection::Unseen, progress);

    // nlohmann::json keeps an object's members in ascending byte order of their keys.
    nlohmann::json files = nlohmann::json::array();
    for (const RomFile& file : found) {
        files.push_back({{"path", file.path}, {"name", file.name}, {"size", file.size}});
    }
    return nlohmann::json{{"files", std::move(files)}, {"info", build_desktop_info(state)}};
}

void add_folder_command(platform::App& app, platform::Invocation& call) {
    run_blocking_work(
        app.blocking_pool(), call.command, call.responder, [app](platform::Responder& responder) {
            auto picked = platform::pick_folder_from_worker(kFolderPickerTitle);
            if (!picked) {
                responder.reject(picked.error().text);
                return;
            }
            // The outer result was checked above; an empty inner one is a picker closed without a
            // choice, which is an answer and not a failure.
            if (!*picked) {
                responder.resolve(nullptr);
                return;
            }
            auto answer = add_rom_folder(
                app.state<State>(), path_text(**picked), [&app](const ScanProgress& progress) {
                    // The sink refers to the closure's own copy of app, which lives until this
                    // work returns.
                    app.emit_json_text("rt-scan", serialise_scan_progress(progress));
                });
            if (!answer) {
                responder.reject(answer.error().text);
                return;
            }
            responder.resolve(*answer);
        });
}

}  // namespace cartola
