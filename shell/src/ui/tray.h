#pragma once

#include <string>

#include "base/result.h"
#include "platform/app.h"
#include "platform/tray.h"

namespace cartola {

// Puts the icon "main" into the tray, with the window icon, the tooltip "Cartola" and the
// menu: "Show / hide Cartola", a separator, "Play / pause", "Next song", "Previous song", a
// separator, "Quit".
[[nodiscard]] Result<> build_tray(const platform::App& app);

// A chosen menu entry: "show" shows or hides the window, "quit" saves the seen list and ends
// the program with status 0, any other identifier goes to the page as the media word.
void on_tray_menu_event(platform::App& app, const std::string& entry_id);

// A left click (on the button's release) shows or hides the window; nothing else does.
void on_tray_icon_event(platform::TrayIcon& icon, const platform::TrayIconEvent& event);

}  // namespace cartola
