/*
 * Carries out the page's small requests: a log line, a switch, the removal of a ROM folder. The
 * two that change settings do so under the settings lock, release it, then save, and restart the
 * folder watch only after a successful save.
 */
#include "commands/small_commands.h"

#include <algorithm>
#include <mutex>

#include "commands/folder_watch.h"
#include "startup/log.h"
#include "startup/settings.h"
#include "startup/state.h"

namespace cartola {

void page_log(std::string_view message) {
    write_log_line("page: " + log_text(message));
}

Result<> set_option(State& state, std::string_view key, bool value) {
    {
        std::lock_guard guard(state.settings_lock);
        if (key == "watch") {
            state.settings.watch = value;
        } else if (key == "mediaKeys") {
            state.settings.media_keys = value;
        } else if (key == "updateCheck") {
            state.settings.update_check = value;
        } else {
            // Returns before the save, so an unknown key changes neither the settings in memory
            // nor the file.
            return fail("no option " + std::string(key));
        }
    }
    // Saved even when the value did not change, so the file always follows memory.
    auto saved = save_settings(state);
    if (saved && key == "watch") {
        restart_watcher(state);
    }
    return saved;
}

Result<> remove_folder(State& state, std::string_view path) {
    {
        std::lock_guard guard(state.settings_lock);
        // A path that matches no folder erases nothing, yet the save and the restart still follow.
        std::erase(state.settings.folders, path);
    }
    auto saved = save_settings(state);
    if (saved) {
        restart_watcher(state);
    }
    return saved;
}

}  // namespace cartola
