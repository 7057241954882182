#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/app.h"
#include "startup/state.h"

namespace cartola {

enum class DataFolder { Writable, NotWritable };

// What start-up hands to the setup step, moved into it.
struct SetupInputs {
    std::filesystem::path data_folder;
    std::shared_ptr<NewFileReceiverHolder> new_file_receiver;
    DataFolder data_folder_state = DataFolder::Writable;
};

// The one-time setup step on the event loop's first turn: the message for a data folder that
// cannot be written (then exit status 1), the main window, the worker threads.
[[nodiscard]] Result<> setup_app(platform::App& app, SetupInputs& inputs);

// The message shown when the data folder cannot be written.
std::string unwritable_folder_message(const std::filesystem::path& data_folder);

// The "mediaKeys" switch, read under the settings lock, which is released before the keys are
// registered.
bool media_keys_setting(State& state);

// Sees the event loop's run events: on Exit, saves the seen list and logs "Cartola closed".
void on_run_event(platform::App& app, platform::RunEvent event);

// Body of the seen-list saver thread: every 20 seconds, save the seen list; never returns.
[[noreturn]] void save_seen_periodically(platform::App app);

}  // namespace cartola
