#pragma once

#include <filesystem>
#include <optional>

#include "builds/build_list.h"
#include "platform/asset_provider.h"

namespace cartola {

struct State;

// What start-up puts into the State: current_build, page_folder and build_updated.
struct PageBuildChoice {
    BuildList current;
    std::optional<std::filesystem::path> page_folder;  // the data folder's "web", or nothing
    bool updated = false;
};

// Chooses at start between the embedded build and the downloaded one in "web", installing a
// staged build from "web-next" first. A "web" that is not newer than the embedded build is
// deleted. Writes the "page built " line. Never fails.
[[nodiscard]] PageBuildChoice choose_page_build(const std::filesystem::path& data_folder,
                                                const platform::AssetProvider& embedded);

// Moves a complete staged build from "web-next" into "web" (page files first, then
// "index.html", then "version.json") and deletes "web-next"; gives its build list. Gives
// nothing when no complete build waits (an incomplete one is deleted) or when a file could not
// be moved; the files not yet moved then wait for the next call.
[[nodiscard]] std::optional<BuildList> install_staged_build(
    const std::filesystem::path& data_folder);

// Deletes "web-next" with everything in it, its build list first: a deletion that stops
// part-way (a crash, a kill, a failing disk) must not leave a build list beside a build that
// has lost some of its files, since that would read as a whole staged build. If the build list
// itself cannot be deleted, nothing else is. A "web-next" that is a link is deleted as the link
// alone. Failures are ignored.
void discard_staged_build(const std::filesystem::path& data_folder);

// The work of use_update: installs a staged build and switches to it when it is newer than
// the build in force. False at once while update_lock is held (a download runs).
[[nodiscard]] bool switch_to_staged_build(State& state);

}  // namespace cartola
