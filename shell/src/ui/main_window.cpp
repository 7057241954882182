#include "ui/main_window.h"

#include "startup/log.h"

namespace cartola {

Result<> open_main_window(const platform::App& app, const std::filesystem::path& data_folder) {
    platform::WindowOptions options;
    options.label = kMainWindowLabel;
    options.page = "index.html";
    options.title = "Cartola";
    options.width = 1280;
    options.height = 860;
    options.min_width = 420;
    options.min_height = 500;
    options.profile_folder = data_folder / "webview";
    options.autoplay = platform::Autoplay::Allow;
    options.log = [](std::string_view line) { write_log_line(line); };
    auto window = app.create_window(options);
    if (!window) {
        return std::unexpected(window.error());
    }
    return {};
}

void toggle_main_window(const platform::App& app) {
    toggle_window(app.window(kMainWindowLabel));
}

void toggle_window(platform::Window* window) {
    if (window == nullptr) {
        return;
    }
    // A failed visibility query counts as hidden (so the window is shown), a failed
    // minimized query as not minimized (so a visible window is hidden).
    const bool visible = window->is_visible().value_or(false);
    const bool minimized = visible && window->is_minimized().value_or(false);
    if (visible && !minimized) {
        window->hide();
        return;
    }
    window->unminimize();
    window->show();
    window->focus();
}

}  // namespace cartola
