#include "startup/desktop_info.h"

#include <mutex>
#include <shared_mutex>

#include "base/path_text.h"
#include "config/version.h"
#include "startup/state.h"

namespace cartola {

nlohmann::json build_desktop_info(State& state) {
    // The settings lock is held for the whole build, so the answer shows one state of the
    // settings; the build list's lock nests inside it, never the other way round.
    std::lock_guard settings_guard(state.settings_lock);
    // The default object type keeps its keys in ascending byte order, which is the order the
    // members must come in.
    nlohmann::json info = nlohmann::json::object();
    info["folders"] = state.settings.folders;
    info["watch"] = state.settings.watch;
    info["mediaKeys"] = state.settings.media_keys;
    info["updateCheck"] = state.settings.update_check;
    {
        std::shared_lock build_guard(state.current_build_lock);
        info["built"] = state.current_build.built;
        info["recipes"] = state.current_build.recipes;
    }
    info["updated"] = state.build_updated.load();
    info["version"] = kVersion;
    info["dataDir"] = path_text(state.data_folder);
    return info;
}

}  // namespace cartola
