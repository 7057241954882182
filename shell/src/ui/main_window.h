#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/app.h"

namespace cartola {

inline constexpr const char* kMainWindowLabel = "main";

// Opens the one window: "Cartola", 1280 by 860, at least 420 by 500, showing "index.html" of
// the page build in force, with the web view's profile in the data folder's "webview".
[[nodiscard]] Result<> open_main_window(const platform::App& app,
                                        const std::filesystem::path& data_folder);

// Hides the main window when it is visible and not minimized; otherwise restores, shows and
// focuses it. Does nothing when the window is gone.
void toggle_main_window(const platform::App& app);

// The same rule for any window; nothing for none.
void toggle_window(platform::Window* window);

}  // namespace cartola
