#pragma once

// The two ways the tray icon reaches the desktop; used by the tray icon only.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/tray.h"

namespace cartola::platform {

// What the backends report to the tray icon, on the main thread.
struct TrayReports {
    std::function<void(const std::string& entry_id)> entry_chosen;
    std::function<void(const TrayIconEvent&)> icon_event;
    // A StatusNotifierItem host asks for the menu itself (its host shows no menu of its own).
    std::function<void()> menu_wanted;
    // Whether a StatusNotifierItem host shows the icon now.
    std::function<void(bool)> host_shows_item;
};

// A StatusNotifierItem with its com.canonical.dbusmenu menu on the session bus, registered
// with the StatusNotifierWatcher whenever one is on the bus.
class SniTray {
  public:
    // Nothing when there is no session bus.
    static std::unique_ptr<SniTray> start(const TrayIconOptions& options, TrayReports& reports);
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

  private:
    SniTray(GObjectPtr<GDBusConnection> bus, const TrayIconOptions& options, TrayReports& reports);
    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError** error, gpointer self);
    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError** error, gpointer self);
    void try_register();
    void click(MouseButton button);
    GVariant* layout_of(int id, int depth, const std::vector<std::string>& names) const;
    GVariant* properties_of(int id, const std::vector<std::string>& names) const;
    void choose(int id);

    GObjectPtr<GDBusConnection> m_bus;
    std::string m_id;
    std::string m_title;
    std::string m_name;
    std::vector<uint8_t> m_pixmap;  // ARGB, one byte a channel, in that order
    int m_pixmap_width = 0;
    int m_pixmap_height = 0;
    std::vector<TrayMenuItem> m_menu;  // item n of the menu has the id n + 1; the root is 0
    MenuOnLeftClick m_menu_on_left_click;
    TrayReports& m_reports;
    unsigned int m_item_object = 0;
    unsigned int m_menu_object = 0;
    unsigned int m_owned_name = 0;
    unsigned int m_watch = 0;
    bool m_name_acquired = false;
    bool m_watcher_present = false;
    // Counts watcher appearances, so that a late answer to an earlier registration is dropped.
    unsigned int m_watcher_generation = 0;
};

// An XEmbed tray icon (GtkStatusIcon) and the menu as a GtkMenu, which a right click opens.
class XembedTray {
  public:
    XembedTray(const TrayIconOptions& options, TrayReports& reports);
    ~XembedTray();
    XembedTray(const XembedTray&) = delete;
    XembedTray& operator=(const XembedTray&) = delete;

    void set_visible(bool visible);
    // Opens the menu at the pointer; `trigger` is the event that asked for it, if any.
    void open_menu(const GdkEvent* trigger);

  private:
    struct EntryLink {
        XembedTray* tray;
        std::string id;
    };
    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self);
    static void on_entry_activate(GtkMenuItem*, gpointer link);

    TrayReports& m_reports;
    MenuOnLeftClick m_menu_on_left_click;
    GObjectPtr<GtkStatusIcon> m_icon;
    GObjectPtr<GtkWidget> m_menu;
    std::vector<std::unique_ptr<EntryLink>> m_links;
};

}  // namespace cartola::platform
