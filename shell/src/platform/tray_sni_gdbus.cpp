/*
 * Exports the tray icon and its menu as two objects on the session bus and answers a host's calls
 * and property reads from data copied at construction. Two events that may come in either order,
 * the item's own name being acquired and a watcher appearing, lead to registration once both have
 * happened. The outcome of registration, or the watcher going away, is passed to host_shows_item,
 * which switches the XEmbed icon off or on. Clicks and chosen entries travel from the call
 * handlers through click and choose into the shared TrayReports, held by reference, so that object
 * must outlive this one. Handlers that act on a click answer the caller first and act afterwards.
 */
#include <unistd.h>

#include <algorithm>

#include "platform/gdbus_names.h"
#include "platform/tray_backends.h"

namespace cartola::platform {
namespace {

// Registration hands the watcher just a bus name, not this path, so a host can find the item only
// where the StatusNotifierItem convention puts it.
constexpr const char* kItemPath = "/StatusNotifierItem";
// A host learns this path from the item's Menu property, so the property and the registered object
// must use the same constant.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr unsigned int kLayoutRevision = 1;  // the menu never changes

// Sends the reply just returned before the chosen entry acts: "Quit" ends the process, and a
// reply still waiting in the bus's queue then would never reach the caller.
void answer_before_acting(GDBusConnection* caller) {
    // Blocks until the connection has written its queued messages. The result is ignored, so a
    // failed flush does not keep the chosen entry from acting.
    g_dbus_connection_flush_sync(caller, nullptr, nullptr);
}

// GDBus checks the arguments of a call against these signatures before it runs a handler, and
// checks the replies too. The format strings in the handlers below rely on that: change a
// signature here and the matching g_variant_get or g_variant_new must change with it.
constexpr const char* kInterfaces = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)XML";

// The XML is parsed on the first call and the result is kept for the life of the process, so later
// calls return the same pointer. It is null if the XML does not parse, which start checks before
// anything is registered.
GDBusNodeInfo* interfaces() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    return info;
}

// A menu label takes an underscore as the mark of a mnemonic; ours are shown as they are.
std::string dbusmenu_label(const std::string& text) {
    // For example, "save_as" is sent as "save__as", which the host shows as "save_as". Going byte
    // by byte is fine for UTF-8, since no byte of a multi-byte character equals an underscore.
    std::string label;
    for (const char c : text) {
        label += c;
        if (c == '_') {
            label += '_';
        }
    }
    return label;
}

// Copies the strings of an "as" variant, so the list stays valid after the variant is released.
std::vector<std::string> string_list(GVariant* strv) {
    std::vector<std::string> list;
    gsize count = 0;
    const gchar** texts = g_variant_get_strv(strv, &count);
    for (gsize i = 0; i < count; ++i) {
        list.emplace_back(texts[i]);
    }
    // Only the array was allocated; the strings in it still belong to the variant and must not be
    // freed.
    g_free(texts);
    return list;
}

// An array without children has nothing to infer its type from, so the element type is given. The
// result is a floating reference, taken over by whatever receives it.
GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// A null result makes the owner show the XEmbed icon at once instead of waiting for news of a
// watcher. Connecting to the bus is synchronous here, and the returned reference is adopted, not
// added to.
std::unique_ptr<SniTray> SniTray::start(const TrayIconOptions& options, TrayReports& reports) {
    GObjectPtr<GDBusConnection> bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || interfaces() == nullptr) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<SniTray>(new SniTray(std::move(bus), options, reports));
}

// Both objects are exported before the name is requested and the watcher is watched, so a host
// that hears of the item finds it already answering. The bus callbacks get this as a raw pointer,
// so the object must stay at its address. For process id 4711 the bus name is
// org.kde.StatusNotifierItem-4711-1.
SniTray::SniTray(GObjectPtr<GDBusConnection> bus, const TrayIconOptions& options,
                 TrayReports& reports)
    : m_bus(std::move(bus)),
      m_id(options.id),
      m_title(options.tooltip),
      m_name("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
      m_pixmap_width(options.icon.width),
      m_pixmap_height(options.icon.height),
      m_menu(options.menu),
      m_menu_on_left_click(options.menu_on_left_click),
      m_reports(reports) {
    // The item's pixmap is ARGB32 in network byte order: alpha, red, green, blue.
    const auto& rgba = options.icon.pixels;
    m_pixmap.reserve(rgba.size());
    // The condition stops before an incomplete last pixel, so the four reads below stay inside the
    // data.
    for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
        // The RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30. Writing single bytes gives the
        // same order on little-endian and big-endian machines.
        m_pixmap.insert(m_pixmap.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
    }

    // The null set_property agrees with the XML, where every property is read only.
    static const GDBusInterfaceVTable item_vtable = {.method_call = &SniTray::on_item_call,
                                                     .get_property = &SniTray::on_item_property,
                                                     .set_property = nullptr,
                                                     .padding = {}};
    static const GDBusInterfaceVTable menu_vtable = {.method_call = &SniTray::on_menu_call,
                                                     .get_property = &SniTray::on_menu_property,
                                                     .set_property = nullptr,
                                                     .padding = {}};
    m_item_object = g_dbus_connection_register_object(
        m_bus.get(), kItemPath, g_dbus_node_info_lookup_interface(interfaces(), kItemInterface),
        &item_vtable, this, nullptr, nullptr);
    m_menu_object = g_dbus_connection_register_object(
        m_bus.get(), kMenuPath, g_dbus_node_info_lookup_interface(interfaces(), kMenuInterface),
        &menu_vtable, this, nullptr, nullptr);
    // The callback runs later from the main loop, not inside this call, so it meets a fully built
    // object.
    m_owned_name = g_bus_own_name_on_connection(
        m_bus.get(), m_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
            auto* tray = static_cast<SniTray*>(self);
            tray->m_name_acquired = true;
            tray->try_register();
        },
        nullptr, this, nullptr);
    // The watcher may come later (a panel that starts after the program) or go and come back
    // (a panel that restarts): each time it comes, the item registers again.
    m_watch = g_bus_watch_name_on_connection(
        m_bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            auto* tray = static_cast<SniTray*>(self);
            tray->m_watcher_present = true;
            // Must come before try_register, which stores the current number with its request.
            ++tray->m_watcher_generation;
            tray->try_register();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
            // GDBus also calls this once at the start if no watcher is on the bus. That first call
            // is what ends the XEmbed icon's wait on a desktop without a watcher.
            auto* tray = static_cast<SniTray*>(self);
            tray->m_watcher_present = false;
            // Makes the answer to a registration still under way outdated, so it cannot hide the
            // XEmbed icon after the watcher has gone.
            ++tray->m_watcher_generation;
            tray->m_reports.host_shows_item(false);
        },
        this, nullptr);
}

// Undoes the constructor's steps in reverse, so the name is given up while the objects behind it
// are still exported. The connection is released after this body, when the members are destroyed.
SniTray::~SniTray() {
    g_bus_unwatch_name(m_watch);
    g_bus_unown_name(m_owned_name);
    g_dbus_connection_unregister_object(m_bus.get(), m_menu_object);
    g_dbus_connection_unregister_object(m_bus.get(), m_item_object);
}

// Called by both the name callback and the watcher callback; the one that comes first returns here
// and the second sends the request. When a watcher comes back later, the name is already acquired
// and the request goes out at once.
void SniTray::try_register() {
    if (!m_name_acquired || !m_watcher_present) {
        return;
    }
    // Travels with the request to its answer and remembers which appearance of the watcher the
    // request was meant for.
    struct Attempt {
        SniTray* tray;
        unsigned int generation;
    };
    // Asynchronous, so a slow watcher does not stall the main loop; -1 selects the default
    // timeout, after which the callback gets an error.
    g_dbus_connection_call(
        m_bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", m_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
            // Takes ownership first, so the attempt is freed whichever way the callback ends.
            std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
            GError* raw_error = nullptr;
            GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
            GErrorPtr error(raw_error);
            SniTray* tray = attempt->tray;
            // Say a request leaves at generation 1, then the watcher goes (2) and returns (3). The
            // late answer to the first request carries 1 and is dropped; only the answer to the
            // request sent at 3 counts.
            if (attempt->generation == tray->m_watcher_generation) {
                // A reply hides the XEmbed icon. An error or a timeout leaves reply null and shows
                // it, so a refused item still appears in a tray that speaks XEmbed.
                tray->m_reports.host_shows_item(reply != nullptr);
            }
        },
        new Attempt{this, m_watcher_generation});
}

// The bus calls tell of a click as a whole, without press and release. Both halves are reported
// here, so a listener sees the same Down and Up pair as from the XEmbed icon.
void SniTray::click(MouseButton button) {
    m_reports.icon_event({TrayIconEvent::Kind::Click, button, ButtonState::Down});
    m_reports.icon_event({TrayIconEvent::Kind::Click, button, ButtonState::Up});
}

void SniTray::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                           gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    // None of the item's methods returns a value, so one empty reply serves them all, and the host
    // is not kept waiting while a handler runs. Scroll gets this reply and nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Activate is the host's left click, SecondaryActivate its middle click, ContextMenu a right
    // click on a host that shows no menu of its own.
    if (is_name(method, "Activate")) {
        tray->click(MouseButton::Left);
    } else if (is_name(method, "SecondaryActivate")) {
        tray->click(MouseButton::Middle);
    } else if (is_name(method, "ContextMenu")) {
        // The order keeps the promise in TrayIconOptions that the icon's event comes before the
        // menu opens.
        tray->click(MouseButton::Right);
        tray->m_reports.menu_wanted();
    }
}

// Returns a floating variant that GDBus takes over, or null with error set. The types built here
// must match those declared in the XML.
GVariant* SniTray::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    if (is_name(name, "Category")) {
        return g_variant_new_string("ApplicationStatus");
    }
    if (is_name(name, "Id")) {
        return g_variant_new_string(tray->m_id.c_str());
    }
    if (is_name(name, "Title")) {
        return g_variant_new_string(tray->m_title.c_str());
    }
    if (is_name(name, "Status")) {
        return g_variant_new_string("Active");
    }
    if (is_name(name, "WindowId")) {
        return g_variant_new_int32(0);
    }
    if (is_name(name, "IconThemePath") || is_name(name, "IconName") ||
        is_name(name, "OverlayIconName") || is_name(name, "AttentionIconName") ||
        is_name(name, "AttentionMovieName")) {
        return g_variant_new_string("");
    }
    if (is_name(name, "IconPixmap")) {
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        // Copies the pixel bytes into the variant; the last argument is the size of one element.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, tray->m_pixmap.data(),
                                                    tray->m_pixmap.size(), 1);
        // The property is a list that may offer several sizes; this one holds the single image at
        // its own size. The @ passes on the ready-made byte array, and the builder takes over its
        // floating reference.
        g_variant_builder_add(&pixmaps, "(ii@ay)", tray->m_pixmap_width, tray->m_pixmap_height,
                              bytes);
        return g_variant_builder_end(&pixmaps);
    }
    if (is_name(name, "OverlayIconPixmap") || is_name(name, "AttentionIconPixmap")) {
        return empty_pixmaps();
    }
    if (is_name(name, "ToolTip")) {
        // The tooltip text appears both here, as the tooltip's heading, and as the item's Title.
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray->m_title.c_str(), "");
    }
    if (is_name(name, "ItemIsMenu")) {
        // Normally false: a left click is then Activate, not the menu.
        return g_variant_new_boolean(tray->m_menu_on_left_click == MenuOnLeftClick::On);
    }
    if (is_name(name, "Menu")) {
        return g_variant_new_object_path(kMenuPath);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// The id must be valid: callers check it or count it from the menu, as nothing is checked here
// before indexing. An empty list of names asks for every property. GetProperty searches this
// result, so a property left out here is answered there with an error.
GVariant* SniTray::properties_of(int id, const std::vector<std::string>& names) const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    auto wanted = [&](const char* name) {
        return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
    };
    if (id == 0) {
        // Tells the host that the root has children to show as a menu.
        if (wanted("children-display")) {
            g_variant_builder_add(&properties, "{sv}", "children-display",
                                  g_variant_new_string("submenu"));
        }
        return g_variant_builder_end(&properties);
    }
    // Ids start at 1 because 0 is the root: id 3 is m_menu[2].
    const TrayMenuItem& item = m_menu[static_cast<size_t>(id - 1)];
    if (item.kind == TrayMenuItem::Kind::Separator) {
        if (wanted("type")) {
            g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
        }
        return g_variant_builder_end(&properties);
    }
    if (wanted("label")) {
        g_variant_builder_add(&properties, "{sv}", "label",
                              g_variant_new_string(dbusmenu_label(item.text).c_str()));
    }
    if (wanted("enabled")) {
        g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    }
    if (wanted("visible")) {
        g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&properties);
}

// Builds the node (id, properties, children) that GetLayout returns, calling itself for the
// entries below the root. The id must be valid, as for properties_of.
GVariant* SniTray::layout_of(int id, int depth, const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children; a negative depth asks for the whole tree.
    if (id == 0 && depth != 0) {
        for (size_t i = 0; i < m_menu.size(); ++i) {
            // With depth 1 each child gets depth 0; with -1 each gets -2. The recursion ends
            // either way, since a child's id is never 0.
            g_variant_builder_add(&children, "v",
                                  layout_of(static_cast<int>(i + 1), depth - 1, names));
        }
    }
    return g_variant_new("(i@a{sv}@av)", id, properties_of(id, names),
                         g_variant_builder_end(&children));
}

// Event passes ids on unchecked, so the range is tested here. The root, separators, disabled
// entries and ids outside the menu are silently ignored.
void SniTray::choose(int id) {
    if (id >= 1 && static_cast<size_t>(id) <= m_menu.size()) {
        const TrayMenuItem& item = m_menu[static_cast<size_t>(id - 1)];
        if (item.kind == TrayMenuItem::Kind::Entry && item.enabled) {
            // A copy: the handler may end the program or otherwise outlive this call.
            const std::string entry_id = item.id;
            m_reports.entry_chosen(entry_id);
        }
    }
}

// Each branch must answer the invocation exactly once and then return; without an answer the
// caller would wait until its call times out.
void SniTray::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    // The root counts as known: with three menu items, 0 to 3 pass and 4 does not.
    auto known = [tray](int id) {
        return id >= 0 && static_cast<size_t>(id) <= tray->m_menu.size();
    };
    if (is_name(method, "GetLayout")) {
        gint32 parent = 0, depth = 0;
        GVariant* names_variant = nullptr;
        // The @ yields a new reference to the list of names, which names_owner releases on every
        // way out of this branch.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names_variant);
        GVariantPtr names_owner(names_variant);
        if (!known(parent)) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS, "no item %d", parent);
            return;
        }
        GVariant* layout = tray->layout_of(parent, depth, string_list(names_variant));
        // The @ lets the reply take over the floating layout, so nothing is left to release here.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout));
        return;
    }
    if (is_name(method, "GetGroupProperties")) {
        GVariant* ids_variant = nullptr;
        GVariant* names_variant = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids_variant, &names_variant);
        GVariantPtr ids_owner(ids_variant), names_owner(names_variant);
        const auto names = string_list(names_variant);
        gsize count = 0;
        // This pointer leads into ids_variant's own memory, and 4 is the size of one gint32. The
        // ids are copied next because the list may have to be filled in.
        const auto* ids =
            static_cast<const gint32*>(g_variant_get_fixed_array(ids_variant, &count, 4));
        std::vector<int> chosen(ids, ids + count);
        // An empty list asks for all items. With two menu items it becomes 0, 1, 2, the root
        // included.
        if (chosen.empty()) {
            for (size_t i = 0; i <= tray->m_menu.size(); ++i) {
                chosen.push_back(static_cast<int>(i));
            }
        }
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        for (const int id : chosen) {
            // Unknown ids are left out of the answer instead of failing the whole call.
            if (known(id)) {
                g_variant_builder_add(&result, "(i@a{sv})", id, tray->properties_of(id, names));
            }
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
        return;
    }
    if (is_name(method, "GetProperty")) {
        gint32 id = 0;
        const gchar* name = nullptr;
        // The & borrows the text from parameters, so it is not freed.
        g_variant_get(parameters, "(i&s)", &id, &name);
        GVariant* value = nullptr;
        if (known(id)) {
            // Builds just the one property asked for. The fresh variant is floating, so it is sunk
            // to give the owner a real reference to release.
            GVariantPtr properties(g_variant_ref_sink(tray->properties_of(id, {name})));
            value = g_variant_lookup_value(properties.get(), name, nullptr);
        }
        // Covers both an unknown id and a property the item does not have, such as the label of a
        // separator.
        if (value == nullptr) {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", name);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The lookup returned a reference of its own and the reply added another, so this one is
        // released here.
        g_variant_unref(value);
        return;
    }
    if (is_name(method, "Event")) {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        // Worked out before the reply, which gives up this handler's hold on the invocation; event
        // points into the call's parameters.
        const bool clicked = is_name(event, "clicked");
        GDBusConnection* caller = g_dbus_method_invocation_get_connection(invocation);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (clicked) {
            answer_before_acting(caller);
            tray->choose(id);
        }
        return;
    }
    if (is_name(method, "EventGroup")) {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<int> clicked;
        gint32 id = 0;
        const gchar* event = nullptr;
        // The null arguments skip the event's data and timestamp. The text is borrowed from the
        // events, so nothing is freed per round.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!known(id)) {
                g_variant_builder_add(&errors, "i", id);
            } else if (is_name(event, "clicked")) {
                // Clicks are only collected here, because the reply needs the errors of the whole
                // group and must leave before any entry acts. With three menu items, clicks on 1
                // and 9 give the reply [9], and then entry 1 is chosen.
                clicked.push_back(id);
            }
        }
        g_variant_iter_free(events);
        GDBusConnection* caller = g_dbus_method_invocation_get_connection(invocation);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        // The blocking flush is needed only when an entry may act after the reply.
        if (!clicked.empty()) {
            answer_before_acting(caller);
        }
        // Entries act in the order the host sent them, and an id clicked twice in one group is
        // chosen twice.
        for (const int chosen : clicked) {
            tray->choose(chosen);
        }
        return;
    }
    if (is_name(method, "AboutToShow")) {
        // False means the host need not fetch the layout again, which holds because the menu is
        // fixed at construction.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return;
    }
    if (is_name(method, "AboutToShowGroup")) {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
}

// The answers are the same for every tray, so the object pointer is not used.
GVariant* SniTray::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer) {
    if (is_name(name, "Version")) {
        return g_variant_new_uint32(3);
    }
    if (is_name(name, "TextDirection")) {
        return g_variant_new_string("ltr");
    }
    if (is_name(name, "Status")) {
        return g_variant_new_string("normal");
    }
    if (is_name(name, "IconThemePath")) {
        // With length 0 the null array is never read; the result is an empty "as" list.
        return g_variant_new_strv(nullptr, 0);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

}  // namespace cartola::platform
