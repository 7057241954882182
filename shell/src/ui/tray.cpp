/*
 * Puts the icon into the tray and turns its events into window, quit and media actions. build_tray
 * hands both handlers to the icon it creates; the "show" entry and a left click then meet in
 * toggle_main_window, so they follow the same rule.
 */
#include "ui/tray.h"

#include "startup/log.h"
#include "startup/seen_list.h"
#include "startup/state.h"
#include "ui/main_window.h"
#include "ui/media_keys.h"

namespace cartola {

using platform::TrayMenuItem;

Result<> build_tray(const platform::App& app) {
    const auto& icon = app.context().default_window_icon;
    // The context's icon is optional, and it is tested before it is dereferenced below; without
    // one the error goes back through setup_app.
    if (!icon) {
        return fail("the application has no window icon for the tray");
    }
    platform::TrayIconOptions options;
    options.id = "main";
    options.icon = *icon;
    options.tooltip = "Cartola";
    // The playback entries' identifiers are the media words the page receives.
    options.menu = {
        TrayMenuItem::entry("show", "Show / hide Cartola"),
        TrayMenuItem::separator(),
        TrayMenuItem::entry("toggle", "Play / pause"),
        TrayMenuItem::entry("next", "Next song"),
        TrayMenuItem::entry("prev", "Previous song"),
        TrayMenuItem::separator(),
        TrayMenuItem::entry("quit", "Quit"),
    };
    // The left click belongs to on_tray_icon_event, so it must not open the menu as well.
    options.menu_on_left_click = platform::MenuOnLeftClick::Off;
    options.on_menu_event = on_tray_menu_event;
    options.on_icon_event = on_tray_icon_event;
    auto created = platform::create_tray_icon(app, std::move(options));
    if (!created) {
        return std::unexpected(created.error());
    }
    return {};
}

void on_tray_menu_event(platform::App& app, const std::string& entry_id) {
    if (entry_id == "show") {
        toggle_main_window(app);
        return;
    }
    if (entry_id == "quit") {
        save_seen_list(app.state<State>());
        write_log_line("Quit from the tray");
        app.exit(0);
        return;
    }
    (void)emit_media_event(app, entry_id);
}

void on_tray_icon_event(platform::TrayIcon& icon, const platform::TrayIconEvent& event) {
    // Without the test for Up, a click that reports both press and release would toggle twice and
    // leave the window as it was.
    if (event.kind == platform::TrayIconEvent::Kind::Click &&
        event.button == platform::MouseButton::Left && event.state == platform::ButtonState::Up) {
        toggle_main_window(icon.app());
    }
}

}  // namespace cartola
