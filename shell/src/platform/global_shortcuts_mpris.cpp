/*
 * Puts a media player on the session bus and turns the playback calls it receives into media key
 * codes for the callback given at construction. offer(true) connects on first use, registers both
 * interfaces at one object path and then asks for the bus name; offer(false) withdraws the name
 * and then the objects. GDBus calls back into static functions with the player as user data, so
 * the player must stay at its address while it is offered. No playback state is kept: the property
 * handler gives fixed answers. m_offered and m_name tell the name-lost callback whether there is
 * still an offer to rescue.
 */
#include <unistd.h>

#include "platform/gdbus_names.h"
#include "platform/global_shortcut_backends.h"

namespace cartola::platform {
namespace {

// Also the stem of the per-instance name that on_name_lost builds.
constexpr const char* kPlayerName = "org.mpris.MediaPlayer2.cartola";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

// The order of the two interfaces matters: offer() registers them by index, 0 for the root
// interface and 1 for the Player. GDBus checks incoming calls against this description, so a
// method or property must be listed here before the handlers below can see it.
constexpr const char* kInterfaces = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

// Parsed on the first call and kept for the life of the process. Gives null if the XML does not
// parse, which offer() checks before it uses the array.
GDBusNodeInfo* interfaces() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    return info;
}

}  // namespace

MprisPlayer::MprisPlayer(std::function<void(KeyCode)> on_call) : m_on_call(std::move(on_call)) {}

// The registrations hold `this` as user data, so they must be gone before the members are.
MprisPlayer::~MprisPlayer() {
    offer(false);
}

void MprisPlayer::offer(bool on) {
    // The service calls this after every key it registers or unregisters, so repeats are normal:
    // two plain media keys give offer(true) twice, and only the first registers anything.
    if (on == m_offered) {
        return;
    }
    if (!m_bus_tried) {
        // Connected at the first offer only, so that a program whose keys stay off never
        // touches the session bus for them.
        m_bus_tried = true;
        // g_bus_get_sync hands over a reference, hence adopt. A failed connection leaves m_bus
        // null and is not tried again, because m_bus_tried is already set.
        m_bus = GObjectPtr<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    }
    // m_offered stays false here, so a later offer(false) has nothing to undo.
    if (!m_bus || interfaces() == nullptr) {
        return;
    }
    m_offered = on;
    if (!on) {
        // The name goes first, so that clients do not find a player by name whose objects are
        // already gone. Zero stands for no name request.
        if (m_name != 0) {
            g_bus_unown_name(m_name);
            m_name = 0;
        }
        g_dbus_connection_unregister_object(m_bus.get(), m_player_object);
        g_dbus_connection_unregister_object(m_bus.get(), m_root_object);
        m_player_object = m_root_object = 0;
        return;
    }
    // One table serves both interfaces, and on_method_call tells them apart by name. There is no
    // setter because every property in the XML is read-only.
    static const GDBusInterfaceVTable vtable = {.method_call = &MprisPlayer::on_method_call,
                                                .get_property = &MprisPlayer::on_get_property,
                                                .set_property = nullptr,
                                                .padding = {}};
    // Both objects are registered before the name is requested, so a client that sees the name
    // appear can call them at once.
    m_root_object = g_dbus_connection_register_object(
        m_bus.get(), kObjectPath, interfaces()->interfaces[0], &vtable, this, nullptr, nullptr);
    m_player_object = g_dbus_connection_register_object(
        m_bus.get(), kObjectPath, interfaces()->interfaces[1], &vtable, this, nullptr, nullptr);
    // Each new offer starts again with the plain name, even if the last one ended up with an
    // instance name.
    m_tried_instance_name = false;
    own_name(kPlayerName);
}

void MprisPlayer::own_name(const std::string& name) {
    // Without DO_NOT_QUEUE, a name held by another process would leave this request waiting in the
    // bus's queue. With it the request fails and on_name_lost can choose another name.
    m_name =
        g_bus_own_name_on_connection(m_bus.get(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     nullptr, &MprisPlayer::on_name_lost, this, nullptr);
}

void MprisPlayer::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
    auto* player = static_cast<MprisPlayer*>(self);
    // Another copy of the program holds the plain name: players of several instances take a
    // name of their own, as the MPRIS rules ask.
    if (!player->m_offered || player->m_tried_instance_name || player->m_name == 0) {
        return;
    }
    // Allows one retry per offer. With process id 4321 the second name ends in
    // "cartola.instance4321"; if that is lost too, the check above stops and the objects stay
    // registered without a name.
    player->m_tried_instance_name = true;
    // own_name overwrites m_name, so the old request must be given up while its id is still known.
    g_bus_unown_name(player->m_name);
    player->own_name(std::string(kPlayerName) + ".instance" + std::to_string(::getpid()));
}

void MprisPlayer::on_method_call(GDBusConnection*, const gchar*, const gchar*,
                                 const gchar* interface_name, const gchar* method_name, GVariant*,
                                 GDBusMethodInvocation* invocation, gpointer self) {
    auto* player = static_cast<MprisPlayer*>(self);
    // None of the methods has an output argument, so an empty reply fits them all. It is sent
    // before the key handler runs, so the caller does not wait for that work. It also means Raise,
    // Quit, Seek, SetPosition, OpenUri and Play succeed without any effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!is_name(interface_name, "org.mpris.MediaPlayer2.Player")) {
        return;
    }
    // The program does not know whether the page plays, so Play has no key of its own; Pause
    // is the Stop key, which pauses and never starts playback.
    if (is_name(method_name, "PlayPause")) {
        player->m_on_call(KeyCode::MediaPlayPause);
    } else if (is_name(method_name, "Next")) {
        player->m_on_call(KeyCode::MediaTrackNext);
    } else if (is_name(method_name, "Previous")) {
        player->m_on_call(KeyCode::MediaTrackPrevious);
    } else if (is_name(method_name, "Stop") || is_name(method_name, "Pause")) {
        player->m_on_call(KeyCode::MediaStop);
    }
}

// The interface name is ignored because no property name occurs in both interfaces. A property
// added to the XML needs a branch here too, or reading it ends in the error at the bottom.
GVariant* MprisPlayer::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* name, GError** error, gpointer) {
    if (is_name(name, "CanQuit") || is_name(name, "CanRaise") || is_name(name, "HasTrackList") ||
        is_name(name, "CanSeek")) {
        return g_variant_new_boolean(FALSE);
    }
    if (is_name(name, "CanGoNext") || is_name(name, "CanGoPrevious") || is_name(name, "CanPlay") ||
        is_name(name, "CanPause") || is_name(name, "CanControl")) {
        // MPRIS clients may disable their controls, or not send the calls, when these are false.
        return g_variant_new_boolean(TRUE);
    }
    if (is_name(name, "Identity")) {
        return g_variant_new_string("Cartola");
    }
    if (is_name(name, "DesktopEntry")) {
        return g_variant_new_string("cartola");
    }
    if (is_name(name, "SupportedUriSchemes") || is_name(name, "SupportedMimeTypes")) {
        return g_variant_new_strv(nullptr, 0);
    }
    if (is_name(name, "PlaybackStatus")) {
        return g_variant_new_string("Stopped");
    }
    if (is_name(name, "Rate") || is_name(name, "Volume") || is_name(name, "MinimumRate") ||
        is_name(name, "MaximumRate")) {
        // Equal minimum and maximum tell clients that no other playback rate can be chosen.
        return g_variant_new_double(1.0);
    }
    if (is_name(name, "Position")) {
        return g_variant_new_int64(0);
    }
    if (is_name(name, "Metadata")) {
        // An empty array has no element to take its type from, so the entry type is passed
        // explicitly; the result is an empty a{sv}.
        return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    }
    // GDBus requires the error to be set whenever a getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

}  // namespace cartola::platform
