#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/scan_progress.h"
#include "platform/app.h"

namespace cartola {

struct State;

inline constexpr const char* kFolderPickerTitle = "Pick a folder of ROMs";

// The work of add_folder once a folder was picked: logs "folder added: {}", appends the folder
// unless its text is already listed byte for byte, saves the settings, restarts the watch and
// looks through that one folder. The answer holds "files" and "info", every object with its
// members in ascending byte order of their keys. A failed save gives its text; the folder then
// stays in memory and nothing is watched or looked through.
[[nodiscard]] Result<nlohmann::json> add_rom_folder(State& state, const std::string& folder_text,
                                                    const ScanProgressSink& progress);

// The page command add_folder: the folder picker on the main thread while a worker waits for
// it, then add_rom_folder on that worker. Null when the picker is closed without a choice.
void add_folder_command(platform::App& app, platform::Invocation& call);

}  // namespace cartola
