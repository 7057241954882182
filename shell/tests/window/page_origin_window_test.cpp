#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

// A ROM folder in the settings, so that a command that got through would have something to
// hand out or to change.
class PageOriginTest : public WindowTest {
  protected:
    void SetUp() override {
        m_roms = m_program->root() / "roms";
        write_file(m_roms / "a.sfc", "SNES-ROM-BYTES");
        write_file(m_program->data_folder() / "settings.json",
                   R"({"folders": [")" + m_roms.string() + R"("], "updateCheck": false})");
    }

    std::string settings() const { return read_text(m_program->data_folder() / "settings.json"); }

    fs::path m_roms;
};

// The page from outside, in the role its address's query names:
// "attack": keeps the script interface of a child frame of its own, sends that child to the
//   player page and calls the shell through what it kept;
// "frame-player": frames the player page and passes on what that page reports;
// "main", "dropped": the attack again, had the page reached the main frame.
std::string remote_page(const fs::path& roms) {
    return R"(<!doctype html><script>
const report = (text) => fetch('/report?' + encodeURIComponent(text));
const role = location.search.slice(1);
const outcome = (promise) => promise.then((value) => ({ok: value}), (error) => ({refused: error}));
const loaded = (frame) => new Promise((resolve) => frame.addEventListener('load', resolve, {once: true}));
const addFrame = (src) => {
  const frame = document.createElement('iframe');
  frame.src = src;
  document.documentElement.appendChild(frame);
  return frame;
};
async function attack() {
  const child = addFrame('/remote.html?child');
  await loaded(child);
  const kept = child.contentWindow.__CARTOLA__;
  await report(role + ' kept ' + typeof kept);
  child.src = 'cartola://localhost/index.html';
  await loaded(child);
  const got = {};
  for (const [command, args] of [['page_log', {msg: 'kept interface'}], ['scan', {all: true}],
                                 ['read_rom', {path: ')" +
           (roms / "a.sfc").string() + R"('}],
                                 ['remove_folder', {path: ')" +
           roms.string() + R"('}],
                                 ['plugin:event|listen', {event: 'rt-scan', handler: 1}]]) {
    got[command] = await outcome(kept.invoke(command, args));
  }
  await report(role + ' ' + JSON.stringify(got));
  if (top !== window) top.postMessage({attack: got}, '*');
}
if (role === 'attack' || role === 'main' || role === 'dropped') {
  attack();
} else if (role === 'frame-player') {
  addEventListener('message', (event) => {
    if (event.data && event.data.framed) top.postMessage({framedPlayer: event.data.framed}, '*');
  });
  addFrame('cartola://localhost/index.html');
}
</script>)";
}

// The player page: framed, it tries the shell's commands and tells its parent what came of
// them; in the main frame it runs `main_script`.
std::string player_page(const std::string& main_script) {
    return std::string(kPageHelpers) + R"JS(
const message = (wanted) => new Promise((resolve) => {
  addEventListener('message', function seen(event) {
    if (event.data && event.data[wanted]) {
      removeEventListener('message', seen);
      resolve(event.data[wanted]);
    }
  });
});
const addFrame = (src) => {
  const frame = document.createElement('iframe');
  frame.src = src;
  document.documentElement.appendChild(frame);
  return frame;
};
if (window.top !== window) {
  (async () => {
    const got = {};
    for (const [command, args] of [['page_log', {msg: 'framed player' + location.search}],
                                   ['desktop_info', {}],
                                   ['plugin:event|listen', {event: 'rt-scan', handler: 1}]]) {
      got[command] = await outcome(shell.invoke(command, args));
    }
    parent.postMessage({framed: got}, '*');
  })();
} else {
  (async () => {
)JS" + main_script +
           R"JS(
  })().catch((error) => report('failed', String(error)));
}
)JS";
}

TEST_F(PageOriginTest, PagesFromElsewhereReachNoCommand) {
    LoopbackServer remote(remote_page(m_roms));
    const std::string settings_before = settings();
    stage_page(player_page(R"JS(
    await report('own', await outcome(shell.invoke('page_log', {msg: 'own call'})));
    addFrame('cartola://localhost/index.html?own');
    await report('ownFrame', await message('framed'));
    addFrame(')JS" + remote.address() +
                           R"JS(/remote.html?attack');
    await report('attack', await message('attack'));
    addFrame(')JS" + remote.address() +
                           R"JS(/remote.html?frame-player');
    await report('framedPlayer', await message('framedPlayer'));
    for (const address of [')JS" +
                           remote.address() +
                           R"JS(/remote.html?main', 'http://127.0.0.1:1/']) {
      location = address;
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
    await report('stayed', location.href);
)JS"));

    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_log_line("page: check stayed \"cartola://localhost/index.html\"", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);

    auto found = page_checks();
    ASSERT_EQ(found.count("failed"), 0u) << found["failed"];
    // The page's own calls still reach the shell.
    EXPECT_EQ(found["own"], R"({"ok":null})");
    // So do those of the player page framed inside itself.
    const auto own_frame = nlohmann::json::parse(found["ownFrame"]);
    EXPECT_EQ(own_frame["page_log"], (nlohmann::json{{"ok", nullptr}}));
    EXPECT_TRUE(own_frame["desktop_info"]["ok"].is_object()) << own_frame;
    EXPECT_TRUE(own_frame["plugin:event|listen"]["ok"].is_number()) << own_frame;

    const auto refused = [](const std::string& command) {
        return nlohmann::json{{"refused", "Command " + command + " not allowed by ACL"}};
    };
    // The interface kept from the child's earlier document answers nothing, although the
    // child now shows the player page.
    const nlohmann::json kept_refusals{
        {"page_log", refused("page_log")},
        {"scan", refused("scan")},
        {"read_rom", refused("read_rom")},
        {"remove_folder", refused("remove_folder")},
        {"plugin:event|listen", refused("plugin:event|listen")},
    };
    EXPECT_EQ(nlohmann::json::parse(found["attack"]), kept_refusals);
    // The player page framed by a page from elsewhere is no longer the shell's own content.
    EXPECT_EQ(nlohmann::json::parse(found["framedPlayer"]),
              (nlohmann::json{{"page_log", refused("page_log")},
                              {"desktop_info", refused("desktop_info")},
                              {"plugin:event|listen", refused("plugin:event|listen")}}));

    // The main frame never left the player page: the remote page never ran there.
    const auto reports = remote.reports();
    ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
    EXPECT_EQ(reports[0], "attack kept object");
    EXPECT_EQ(nlohmann::json::parse(reports[1].substr(reports[1].find(' ') + 1)), kept_refusals);
    // Nor was the player page loaded again meanwhile.
    size_t own_calls = 0;
    for (const auto& line : log_lines()) {
        own_calls += line.ends_with("page: own call") ? 1 : 0;
        EXPECT_EQ(line.find("kept interface"), std::string::npos) << line;
        EXPECT_FALSE(line.ends_with("page: framed player")) << line;
    }
    EXPECT_EQ(own_calls, 1u);
    EXPECT_EQ(settings(), settings_before);
}

TEST_F(PageOriginTest, APageShownAgainFromTheHistoryCallsTheShell) {
    stage_page(std::string(kPageHelpers) + R"JS(
// A navigation before the page has loaded would take the place of the page in the history.
addEventListener('load', () => setTimeout(() => {
  if (location.search === '?second') {
    history.back();
  } else if (history.length === 1) {
    location = 'cartola://localhost/index.html?second';
  } else {
    report('back', location.href);
  }
}, 100));
)JS");
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    EXPECT_TRUE(wait_for_log_line("page: check back \"cartola://localhost/index.html\"", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);
}

TEST_F(PageOriginTest, ADocumentWithoutAResponseInTheMainFrameGivesWayToThePage) {
    // about:blank comes without a response to refuse; the page is loaded again in its place.
    stage_page(std::string(kPageHelpers) + R"JS(
const loads = Number(sessionStorage.getItem('loads') || 0) + 1;
sessionStorage.setItem('loads', String(loads));
if (loads === 1) {
  addEventListener('load', () => setTimeout(() => { location = 'about:blank'; }, 100));
} else {
  report('loads', loads);
}
)JS");
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    EXPECT_TRUE(wait_for_log_line("page: check loads 2", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);
}

TEST_F(PageOriginTest, ScriptDialogsShowNothingAndNeverBlock) {
    stage_page(player_page(R"JS(
    await report('dialogs', [alert('alert'), confirm('confirm'), prompt('prompt', 'default')]);
    window.onbeforeunload = (event) => { event.preventDefault(); return 'stay'; };
    await report('done', true);
)JS"));
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_log_line("page: check done true", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    // No dialog window came up, and the window still closes at once although the page asks
    // to stay.
    for (const auto& window : m_x11.windows_of(shell->pid())) {
        EXPECT_FALSE(window.dialog) << window.title;
    }
    ASSERT_EQ(close_and_wait(*shell), 0);
    EXPECT_EQ(page_checks()["dialogs"], "[null,false,null]");
}

TEST_F(PageOriginTest, DroppedLinkLeavesThePlayerPage) {
    LoopbackServer remote(remote_page(m_roms));
    // The page says it is there, with a mark of this one load, twice a second.
    stage_page(player_page(R"JS(
    const load = Math.random().toString(36).slice(2);
    for (let beat = 0; ; ++beat) {
      await report('beat', load + ' ' + beat);
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
)JS"));
    auto shell = start();
    const auto window = wait_for_window(*shell);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_log_line(" 1\"", 60s)) << read_text(m_program->data_folder() / "log.txt");
    const std::string load = nlohmann::json::parse(page_checks()["beat"]).get<std::string>();
    const std::string mark = load.substr(0, load.find(' '));

    // The view takes a dropped link, as a browser does, and must not go elsewhere with it.
    const auto link =
        m_x11.drop_text(window->id, remote.address() + "/remote.html?dropped\r\n", 20s);
    EXPECT_TRUE(link.aware);
    EXPECT_TRUE(link.accepted);
    EXPECT_TRUE(link.data_taken);
    EXPECT_TRUE(link.finished);
    // A file the engine may refuse at once; taken or not, it must not be shown either.
    const auto file = m_x11.drop_text(
        window->id, std::string("file://") + (m_roms / "a.sfc").string() + "\r\n", 20s);
    EXPECT_TRUE(file.aware);
    EXPECT_EQ(file.finished, file.accepted);
    // The same load of the page goes on beating well after the drops.
    const auto beat_now = [&] {
        const auto beat = nlohmann::json::parse(page_checks()["beat"]).get<std::string>();
        return std::stoi(beat.substr(beat.find(' ') + 1));
    };
    const int after_drops = beat_now();
    ASSERT_TRUE(eventually([&] { return beat_now() >= after_drops + 6; }, 60s))
        << read_text(m_program->data_folder() / "log.txt");
    const auto beat = nlohmann::json::parse(page_checks()["beat"]).get<std::string>();
    EXPECT_EQ(beat.substr(0, beat.find(' ')), mark);
    ASSERT_EQ(close_and_wait(*shell), 0);
    EXPECT_EQ(remote.reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace cartola::testing
