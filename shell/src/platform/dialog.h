#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace cartola::platform {

// Shows an information message with one OK button and waits until the user dismisses it.
// Main thread only.
void show_message_dialog(const std::string& title, const std::string& message);

// Shows the desktop's folder picker (through the desktop portal where there is one) with no
// starting folder, on the main thread, and waits on the calling thread for the user's choice:
// the folder, or nothing when the picker was closed without one. Never call it on the main
// thread, whose loop must run the picker.
[[nodiscard]] Result<std::optional<std::filesystem::path>> pick_folder_from_worker(
    const std::string& title);

}  // namespace cartola::platform
