#pragma once

// The two ways the global-shortcut service learns of key presses; used by the service only.

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/result.h"
#include "platform/global_shortcuts.h"
#include "platform/gobject_ptr.h"

typedef struct _XDisplay Display;

namespace cartola::platform {

// Passive key grabs on the X server's root window. Without an X11 display (Wayland) every
// grab is refused.
class X11KeyGrabs {
  public:
    explicit X11KeyGrabs(HotKeyHandler on_key);
    ~X11KeyGrabs();
    X11KeyGrabs(const X11KeyGrabs&) = delete;
    X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

    [[nodiscard]] Result<> grab(const HotKey& key);
    void ungrab(const HotKey& key);

  private:
    struct Grab {
        unsigned int keycode = 0;
        unsigned int modifiers = 0;
        unsigned int num_lock = 0;
    };
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
    GdkFilterReturn on_x_event(void* xevent);
    void ungrab_variants(const Grab& grab);

    HotKeyHandler m_on_key;
    GdkDisplay* m_display = nullptr;
    Display* m_xdisplay = nullptr;
    unsigned long m_root = 0;
    std::map<HotKey, Grab> m_grabs;
    std::set<HotKey> m_held;
};

// A media player on the session bus (MPRIS) whose playback calls are presses of the media
// keys. It is on the bus only while offered.
class MprisPlayer {
  public:
    explicit MprisPlayer(std::function<void(KeyCode)> on_call);
    ~MprisPlayer();
    MprisPlayer(const MprisPlayer&) = delete;
    MprisPlayer& operator=(const MprisPlayer&) = delete;

    void offer(bool on);

  private:
    static void on_method_call(GDBusConnection* connection, const gchar* sender,
                               const gchar* object_path, const gchar* interface_name,
                               const gchar* method_name, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection* connection, const gchar* sender,
                                     const gchar* object_path, const gchar* interface_name,
                                     const gchar* property_name, GError** error, gpointer self);
    static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer self);
    void own_name(const std::string& name);

    std::function<void(KeyCode)> m_on_call;
    GObjectPtr<GDBusConnection> m_bus;
    bool m_bus_tried = false;
    bool m_offered = false;
    unsigned int m_root_object = 0;
    unsigned int m_player_object = 0;
    unsigned int m_name = 0;
    bool m_tried_instance_name = false;
};

// The service over both; `handler` runs on the main thread.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(HotKeyHandler handler);

}  // namespace cartola::platform
