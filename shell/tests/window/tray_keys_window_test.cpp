#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop_services.h"
#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMprisName = "org.mpris.MediaPlayer2.cartola";
constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
// X's modifier bits of NumLock (Mod2 on this keyboard) and CapsLock.
constexpr unsigned int kNumLockAndCapsLock = (1u << 4) | (1u << 1);
constexpr const char* kMediaKeys[] = {"XF86AudioPlay", "XF86AudioNext", "XF86AudioPrev",
                                      "XF86AudioStop"};

// The page logs every "rt-media" payload it receives, with its type. While "mediaKeys" is on, a
// "stop" makes it switch them off; while off, a "next" switches them on again. Each answer of
// set_option is logged.
constexpr const char* kMediaPage = R"JS(
const shell = window.__CARTOLA__;
let queue = Promise.resolve();
const log = (text) => { queue = queue.then(() => shell.invoke('page_log', {msg: text})); };
const setKeys = (value) => shell.invoke('set_option', {key: 'mediaKeys', value}).then(
  (info) => log('keys ' + info.mediaKeys), (error) => log('keys refused ' + error));
let phase = 'on';
shell.invoke('desktop_info').then((info) => {
  phase = info.mediaKeys ? 'on' : 'off';
  return shell.listen('rt-media', (payload) => {
    log('media ' + typeof payload + ' ' + payload);
    if (phase === 'on' && payload === 'stop') {
      phase = 'off';
      queue = queue.then(() => setKeys(false));
    } else if (phase === 'off' && payload === 'next') {
      phase = 'again';
      queue = queue.then(() => setKeys(true));
    }
  });
}).then(() => log('ready'));
)JS";

class TrayAndKeysTest : public WindowTest {
  protected:
    void SetUp() override {
        const fs::path staged = m_program->data_folder() / "web-next";
        fs::create_directories(staged);
        write_file(staged / "index.html",
                   std::string("<!doctype html><meta charset=\"utf-8\"><script>\n") + kMediaPage +
                       "\n</script>");
        write_file(staged / "version.json",
                   R"({"built": "2999-01-01T00:00:00.000Z", "recipes": 0, "files": {}})");
        write_file(m_program->data_folder() / "settings.json", R"({"updateCheck": false})");
    }

    // Starts the shell and waits for its window and for the page to listen.
    unsigned long start_and_wait(const std::map<std::string, std::string>& env = {}) {
        m_shell = start(env);
        auto window = wait_for_window(*m_shell);
        if (!window) {
            ADD_FAILURE() << "no window";
            return 0;
        }
        EXPECT_TRUE(wait_for_log_line("page: ready", 60s)) << read_log();
        return window->id;
    }

    std::string read_log() const { return read_text(m_program->data_folder() / "log.txt"); }

    // The words of the "rt-media" events the page received, in order.
    std::vector<std::string> media_words() const {
        std::vector<std::string> words;
        for (const auto& line : log_lines()) {
            const std::string message = message_of(line);
            if (message.starts_with("page: media ")) {
                words.push_back(message.substr(12));
            }
        }
        return words;
    }

    bool wait_for_words(size_t count) {
        return eventually([&] { return media_words().size() >= count; }, 30s);
    }

    bool wait_viewable(unsigned long window, bool viewable) {
        return eventually([&] { return m_x11.viewable(window) == viewable; }, 20s);
    }

    // The last two lines of the log once the shell ended after "Quit".
    std::vector<std::string> closing_lines() const {
        auto lines = log_lines();
        std::vector<std::string> last;
        for (size_t i = lines.size() >= 2 ? lines.size() - 2 : 0; i < lines.size(); ++i) {
            last.push_back(message_of(lines[i]));
        }
        return last;
    }

    // An XEmbed tray along the bottom edge of the screen, below the main window.
    static std::unique_ptr<Subprocess> start_xembed_tray() {
        return std::make_unique<Subprocess>(
            std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right",
                                     "--widthtype", "pixel", "--width", "120", "--heighttype",
                                     "pixel", "--height", "32"},
            std::map<std::string, std::string>{{"DISPLAY", test_display()}});
    }

    bool wait_for_xembed_icon(bool present) {
        return eventually([&] { return m_x11.tray_icon_of(m_shell->pid()).has_value() == present; },
                          30s);
    }

    // Whether a window of the shell other than the main one (a menu) is shown.
    bool wait_for_menu(unsigned long main_window, bool shown) {
        return eventually(
            [&] {
                bool found = false;
                for (const auto& top : m_x11.windows_of(m_shell->pid())) {
                    found = found || top.id != main_window;
                }
                return found == shown;
            },
            20s);
    }

    std::string item_name() const {
        return "org.kde.StatusNotifierItem-" + std::to_string(m_shell->pid()) + "-1";
    }

    std::unique_ptr<ShellProcess> m_shell;
};

std::vector<std::string> words(std::initializer_list<const char*> list) {
    std::vector<std::string> result;
    for (const char* word : list) {
        result.push_back(std::string("string ") + word);
    }
    return result;
}

std::string printed(const Variant& value) {
    if (!value) {
        return "<none>";
    }
    gchar* text = g_variant_print(value.get(), FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

TEST_F(TrayAndKeysTest, XEmbedTrayIconTogglesTheWindowAndItsMenuDoesWhatItSays) {
    // No StatusNotifierWatcher on the bus and, at first, no tray at all: the shell runs, and
    // its icon appears in the XEmbed tray that comes later.
    const unsigned long window = start_and_wait();
    ASSERT_NE(window, 0u);
    auto trayer = start_xembed_tray();
    std::optional<unsigned long> icon;
    ASSERT_TRUE(
        eventually([&] { return (icon = m_x11.tray_icon_of(m_shell->pid())).has_value(); }, 30s));

    // A left click hides the window, the next one shows it again.
    m_x11.click(*icon, 1);
    ASSERT_TRUE(wait_viewable(window, false));
    m_x11.click(*icon, 1);
    ASSERT_TRUE(wait_viewable(window, true));

    // A right click opens the menu and leaves the window alone. Entries are chosen from the
    // keyboard: Down moves over the separators, from "Show / hide Cartola" to "Quit".
    auto open_menu = [&] {
        m_x11.click(*icon, 3);
        const bool shown = wait_for_menu(window, true);
        // The pointer leaves the menu, so that only the keys choose an entry. GTK takes the
        // keyboard just after it shows the menu; the keys wait a moment for that.
        m_x11.move_pointer(0, 0);
        std::this_thread::sleep_for(250ms);
        return shown;
    };
    auto choose = [&](int downs) {
        for (int i = 0; i < downs; ++i) {
            m_x11.press_key("Down");
        }
        m_x11.press_key("Return");
        return wait_for_menu(window, false);
    };
    ASSERT_TRUE(open_menu());
    EXPECT_TRUE(m_x11.viewable(window));
    ASSERT_TRUE(choose(1));  // "Show / hide Cartola"
    ASSERT_TRUE(wait_viewable(window, false));

    ASSERT_TRUE(open_menu());
    ASSERT_TRUE(choose(2));  // "Play / pause"
    ASSERT_TRUE(wait_for_words(1));
    ASSERT_TRUE(open_menu());
    ASSERT_TRUE(choose(4));  // "Previous song"
    ASSERT_TRUE(wait_for_words(2));
    EXPECT_EQ(media_words(), words({"toggle", "prev"}));

    ASSERT_TRUE(open_menu());
    choose(5);  // "Quit"
    EXPECT_EQ(m_shell->wait_for_exit(30s), 0);
    EXPECT_EQ(closing_lines(), (std::vector<std::string>{"Quit from the tray", "Cartola closed"}));
}

TEST_F(TrayAndKeysTest, WithoutASessionBusTheXEmbedIconAndTheKeysStillWork) {
    auto trayer = start_xembed_tray();
    const unsigned long window =
        start_and_wait({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    ASSERT_NE(window, 0u);
    std::optional<unsigned long> icon;
    ASSERT_TRUE(
        eventually([&] { return (icon = m_x11.tray_icon_of(m_shell->pid())).has_value(); }, 30s));
    m_x11.click(*icon, 1);
    EXPECT_TRUE(wait_viewable(window, false));
    m_x11.click(*icon, 1);
    EXPECT_TRUE(wait_viewable(window, true));
    m_x11.press_key("XF86AudioNext");
    ASSERT_TRUE(wait_for_words(1));
    EXPECT_EQ(media_words(), words({"next"}));
    EXPECT_EQ(close_and_wait(*m_shell), 0);
}

TEST_F(TrayAndKeysTest, StatusNotifierItemRegistersWithALateWatcherAndServesItsMenu) {
    auto trayer = start_xembed_tray();
    const unsigned long window = start_and_wait();
    ASSERT_NE(window, 0u);
    BusClient bus(test_session_bus());
    const std::string item = item_name();
    ASSERT_TRUE(eventually([&] { return bus.has_owner(item); }, 20s));
    // No watcher yet: the icon is in the XEmbed tray.
    ASSERT_TRUE(wait_for_xembed_icon(true));

    // The panel's watcher starts after the program: the item registers with it then, and the
    // XEmbed icon goes, so that a desktop with both trays never shows it twice.
    auto watcher = std::make_unique<TestWatcher>(test_session_bus());
    ASSERT_TRUE(eventually([&] { return !watcher->registered().empty(); }, 20s));
    EXPECT_EQ(watcher->registered(), std::vector<std::string>{item});
    EXPECT_TRUE(wait_for_xembed_icon(false));

    auto property = [&](const char* name) {
        return printed(bus.property(item, "/StatusNotifierItem", kItem, name));
    };
    EXPECT_EQ(property("Id"), "'main'");
    EXPECT_EQ(property("Title"), "'Cartola'");
    EXPECT_EQ(property("Status"), "'Active'");
    EXPECT_EQ(property("ToolTip"), "('', [], 'Cartola', '')");
    EXPECT_EQ(property("ItemIsMenu"), "false");
    EXPECT_EQ(property("Menu"), "'/MenuBar'");
    Variant menu = bus.property(item, "/StatusNotifierItem", kItem, "Menu");
    EXPECT_TRUE(menu && g_variant_is_of_type(menu.get(), G_VARIANT_TYPE_OBJECT_PATH));

    // The item's pixmap is the window icon, ARGB in network byte order.
    Variant pixmaps = bus.property(item, "/StatusNotifierItem", kItem, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
    Variant bytes_owner(bytes);
    gsize size = 0;
    const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    ASSERT_EQ(size, static_cast<size_t>(width) * height * 4);
    bool compared = false;
    for (const auto& image : m_x11.icon_images(window)) {
        if (image.width != width || image.height != height) {
            continue;
        }
        compared = true;
        for (size_t i = 0; i < image.argb.size(); ++i) {
            const uint32_t pixel = (uint32_t{argb[i * 4]} << 24) |
                                   (uint32_t{argb[i * 4 + 1]} << 16) |
                                   (uint32_t{argb[i * 4 + 2]} << 8) | argb[i * 4 + 3];
            ASSERT_EQ(pixel, image.argb[i]) << "pixel " << i;
        }
    }
    EXPECT_TRUE(compared) << "the window offers no icon of " << width << "x" << height;

    auto layout = bus.call(item, "/MenuBar", kMenu, "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(layout) << layout.error();
    auto entry = [](int id, const char* label) {
        return "<(" + std::to_string(id) + ", {'label': <'" + label +
               "'>, 'enabled': <true>, 'visible': <true>}, @av [])>";
    };
    auto separator = [](int id) {
        return "<(" + std::to_string(id) + ", {'type': <'separator'>}, @av [])>";
    };
    EXPECT_EQ(printed(*layout), "(1, (0, {'children-display': <'submenu'>}, [" +
                                    entry(1, "Show / hide Cartola") + ", " + separator(2) + ", " +
                                    entry(3, "Play / pause") + ", " + entry(4, "Next song") + ", " +
                                    entry(5, "Previous song") + ", " + separator(6) + ", " +
                                    entry(7, "Quit") + "]))");
    auto group = bus.call(item, "/MenuBar", kMenu, "GetGroupProperties",
                          g_variant_new_parsed("([4, 6, 99], ['label'])"));
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ(printed(*group), "([(4, {'label': <'Next song'>}), (6, {})],)");
    EXPECT_FALSE(
        bus.call(item, "/MenuBar", kMenu, "GetLayout", g_variant_new_parsed("(99, -1, @as [])")));

    // Activate is the host's left click.
    auto activate = [&] {
        return bus.call(item, "/StatusNotifierItem", kItem, "Activate",
                        g_variant_new("(ii)", 5, 5));
    };
    ASSERT_TRUE(activate());
    ASSERT_TRUE(wait_viewable(window, false));
    ASSERT_TRUE(activate());
    ASSERT_TRUE(wait_viewable(window, true));

    auto event = [&](int id, const char* kind) {
        return bus.call(item, "/MenuBar", kMenu, "Event",
                        g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u));
    };
    // Separators, unknown items and events other than clicks do nothing.
    for (const auto& [id, kind] : std::vector<std::pair<int, const char*>>{
             {2, "clicked"}, {99, "clicked"}, {-1, "clicked"}, {3, "hovered"}, {1, "opened"}}) {
        ASSERT_TRUE(event(id, kind)) << id;
    }
    ASSERT_TRUE(event(3, "clicked"));
    ASSERT_TRUE(event(4, "clicked"));
    ASSERT_TRUE(event(5, "clicked"));
    ASSERT_TRUE(wait_for_words(3));
    ASSERT_TRUE(event(1, "clicked"));
    ASSERT_TRUE(wait_viewable(window, false));
    EXPECT_EQ(media_words(), words({"toggle", "next", "prev"}));

    // A host without a menu of its own asks for it with ContextMenu: the tray's menu opens.
    ASSERT_TRUE(
        bus.call(item, "/StatusNotifierItem", kItem, "ContextMenu", g_variant_new("(ii)", 5, 5)));
    ASSERT_TRUE(wait_for_menu(window, true));
    std::this_thread::sleep_for(250ms);
    m_x11.press_key("Escape");
    ASSERT_TRUE(wait_for_menu(window, false));

    // The panel restarts: while its watcher is gone the XEmbed icon stands in, and the item
    // registers with the new watcher.
    watcher.reset();
    EXPECT_TRUE(wait_for_xembed_icon(true));
    watcher = std::make_unique<TestWatcher>(test_session_bus());
    ASSERT_TRUE(eventually([&] { return !watcher->registered().empty(); }, 20s));
    EXPECT_EQ(watcher->registered(), std::vector<std::string>{item});
    EXPECT_TRUE(wait_for_xembed_icon(false));

    ASSERT_TRUE(event(7, "clicked"));
    EXPECT_EQ(m_shell->wait_for_exit(30s), 0);
    EXPECT_EQ(closing_lines(), (std::vector<std::string>{"Quit from the tray", "Cartola closed"}));
}

TEST_F(TrayAndKeysTest, MediaKeysAndThePlayerOnTheBusFollowTheSetting) {
    BusClient bus(test_session_bus());
    TestWatcher watcher(test_session_bus());
    const unsigned long window = start_and_wait();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return !watcher.registered().empty(); }, 20s));
    const std::string item = watcher.registered().front();

    // "mediaKeys" is on by default: the four keys are held, with the lock-key variants, and the
    // player is on the bus.
    for (const char* key : kMediaKeys) {
        EXPECT_FALSE(m_x11.can_grab_key(key, 0)) << key;
        EXPECT_FALSE(m_x11.can_grab_key(key, kNumLockAndCapsLock)) << key;
    }
    EXPECT_TRUE(bus.has_owner(kMprisName));

    m_x11.press_key("XF86AudioPlay");
    // Held long enough for the keyboard's auto-repeat: still one press.
    m_x11.press_key("XF86AudioPlay", 1500ms);
    m_x11.press_key("XF86AudioNext");
    m_x11.press_key("XF86AudioPrev");
    m_x11.press_key("XF86AudioStop");
    // The page switches the keys off after "stop".
    ASSERT_TRUE(wait_for_log_line("page: keys false")) << read_log();
    EXPECT_EQ(media_words(), words({"toggle", "toggle", "next", "prev", "stop"}));

    // Off: the keys are free for other programs, the player is gone from the bus, and the
    // presses reach the page no more. The tray's entries still do.
    for (const char* key : kMediaKeys) {
        EXPECT_TRUE(m_x11.can_grab_key(key, 0)) << key;
        m_x11.press_key(key);
    }
    EXPECT_FALSE(bus.has_owner(kMprisName));
    EXPECT_FALSE(bus.call(kMprisName, kMprisPath, kPlayer, "PlayPause", nullptr));
    ASSERT_TRUE(bus.call(item, "/MenuBar", kMenu, "Event",
                         g_variant_new("(isvu)", 4, "clicked", g_variant_new_int32(0), 0u)));
    // The page switches the keys on again after this "next".
    ASSERT_TRUE(wait_for_log_line("page: keys true")) << read_log();
    EXPECT_EQ(media_words(), words({"toggle", "toggle", "next", "prev", "stop", "next"}));

    // On again, also with NumLock on.
    ASSERT_TRUE(eventually([&] { return bus.has_owner(kMprisName); }, 20s));
    m_x11.press_key("Num_Lock");
    for (const char* key : kMediaKeys) {
        m_x11.press_key(key);
    }
    ASSERT_TRUE(wait_for_words(10));
    // The player's calls are presses of the same keys; Pause pauses as Stop does, Play and the
    // rest do nothing.
    for (const char* method : {"PlayPause", "Next", "Previous", "Stop", "Pause", "Play"}) {
        auto reply = bus.call(kMprisName, kMprisPath, kPlayer, method, nullptr);
        EXPECT_TRUE(reply) << method << ": " << reply.error();
    }
    EXPECT_TRUE(bus.call(kMprisName, kMprisPath, kPlayer, "Seek", g_variant_new("(x)", 5)));
    EXPECT_TRUE(bus.property(kMprisName, kMprisPath, "org.mpris.MediaPlayer2", "Identity"));
    // "Previous song" from the tray marks the end: whatever the calls sent comes before it.
    ASSERT_TRUE(bus.call(item, "/MenuBar", kMenu, "Event",
                         g_variant_new("(isvu)", 5, "clicked", g_variant_new_int32(0), 0u)));
    ASSERT_TRUE(wait_for_words(16));
    EXPECT_EQ(media_words(),
              words({"toggle", "toggle", "next", "prev", "stop", "next", "toggle", "next", "prev",
                     "stop", "toggle", "next", "prev", "stop", "stop", "prev"}));
    EXPECT_EQ(close_and_wait(*m_shell), 0);
}

TEST_F(TrayAndKeysTest, KeysOffAtStartAreLeftAloneUntilTheSettingTurnsThemOn) {
    write_file(m_program->data_folder() / "settings.json",
               R"({"updateCheck": false, "mediaKeys": false})");
    BusClient bus(test_session_bus());
    TestWatcher watcher(test_session_bus());
    ASSERT_NE(start_and_wait(), 0u);
    ASSERT_TRUE(eventually([&] { return !watcher.registered().empty(); }, 20s));
    for (const char* key : kMediaKeys) {
        EXPECT_TRUE(m_x11.can_grab_key(key, 0)) << key;
    }
    EXPECT_FALSE(bus.has_owner(kMprisName));

    // "Next song" from the tray makes the page switch them on.
    ASSERT_TRUE(bus.call(watcher.registered().front(), "/MenuBar", kMenu, "Event",
                         g_variant_new("(isvu)", 4, "clicked", g_variant_new_int32(0), 0u)));
    ASSERT_TRUE(wait_for_log_line("page: keys true")) << read_log();
    EXPECT_FALSE(m_x11.can_grab_key("XF86AudioPlay", 0));
    EXPECT_TRUE(bus.has_owner(kMprisName));
    m_x11.press_key("XF86AudioPlay");
    ASSERT_TRUE(wait_for_words(2));
    EXPECT_EQ(media_words(), words({"next", "toggle"}));
    EXPECT_EQ(close_and_wait(*m_shell), 0);
}

TEST_F(TrayAndKeysTest, ASecondCopyOffersItsItemAndPlayerUnderNamesOfItsOwn) {
    ASSERT_NE(start_and_wait(), 0u);
    BusClient bus(test_session_bus());
    ASSERT_TRUE(eventually([&] { return bus.has_owner(kMprisName); }, 20s));

    ProgramFolder second_program;
    ShellProcess second(second_program.executable(), test_display(),
                        {{"DBUS_SESSION_BUS_ADDRESS", test_session_bus()}, {"NO_AT_BRIDGE", "1"}});
    const std::string pid = std::to_string(second.pid());
    EXPECT_TRUE(eventually(
        [&] { return bus.has_owner(std::string(kMprisName) + ".instance" + pid); }, 30s));
    EXPECT_TRUE(
        eventually([&] { return bus.has_owner("org.kde.StatusNotifierItem-" + pid + "-1"); }, 30s));
    // The first copy keeps its own.
    EXPECT_TRUE(bus.has_owner(kMprisName));
    EXPECT_TRUE(bus.has_owner(item_name()));
    EXPECT_TRUE(second.running());
}

}  // namespace
}  // namespace cartola::testing
