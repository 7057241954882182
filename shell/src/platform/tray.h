#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/app.h"

namespace cartola::platform {

// One line of a tray menu: an entry the user can choose, or a separator between entries.
struct TrayMenuItem {
    enum class Kind { Entry, Separator };
    Kind kind = Kind::Entry;
    std::string id;    // reported when the entry is chosen; empty for a separator
    std::string text;  // shown as it is: no mnemonics, no markup
    bool enabled = true;

    static TrayMenuItem entry(std::string id, std::string text) {
        return {Kind::Entry, std::move(id), std::move(text), true};
    }
    static TrayMenuItem separator() { return {Kind::Separator, {}, {}, true}; }
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

class TrayIcon;

enum class MenuOnLeftClick { Off, On };

struct TrayIconOptions {
    std::string id;
    RgbaImage icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    // Off: only the right button opens the menu, on its release.
    MenuOnLeftClick menu_on_left_click = MenuOnLeftClick::Off;
    // Both run on the main thread. The icon's event comes before the tray opens the menu.
    std::function<void(App&, const std::string& entry_id)> on_menu_event;
    std::function<void(TrayIcon&, const TrayIconEvent&)> on_icon_event;
};

// The application's icon in the desktop's tray, for as long as the program runs.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    virtual App app() const = 0;
};

// Puts the icon into the tray: a StatusNotifierItem with its menu on the session bus where a
// StatusNotifierWatcher runs, an XEmbed tray icon where none does. A desktop without any tray
// is no failure: the icon appears once a tray comes. Main thread only; the application keeps
// the icon until the process ends.
[[nodiscard]] Result<TrayIcon*> create_tray_icon(const App& app, TrayIconOptions options);

}  // namespace cartola::platform
