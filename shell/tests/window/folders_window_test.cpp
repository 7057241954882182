/*
 * Drives the real shell window with synthetic key presses to check that a folder of ROMs is added
 * through the picker and then watched. A test writes settings and ROM files to disk, starts the
 * shell, and follows progress by polling log lines and the titles of its X windows. The fixture's
 * own page reports its steps as log messages, which the waits match by name and JSON text; the
 * other tests wait for the load queue lines instead. The files in the data folder that show the
 * outcome, settings.json and seen.json, are read after a wait or a clean close, so that the shell
 * has written them.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "window_fixture.h"

extern char** environ;

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

// Presses keys on the test's X server as a user at the keyboard would, into `window`.
bool press_keys(unsigned long window, const std::vector<std::string>& actions) {
    // xdotool runs chained commands in order, and --sync holds back the keys until the focus has
    // really moved; without it the first key could land in another window.
    std::vector<std::string> args{"xdotool", "windowfocus", "--sync", std::to_string(window)};
    args.insert(args.end(), actions.begin(), actions.end());
    // These pointers lead into the strings of args, so args must not grow or change between here
    // and the spawn.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    // The spawn call finds the end of both arrays by a null pointer.
    argv.push_back(nullptr);
    // The child gets DISPLAY and nothing else of this process's environment, so the keys can only
    // go to the test's X server.
    std::vector<std::string> env_texts{"DISPLAY=" + test_display()};
    std::vector<char*> envp{env_texts[0].data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return false;
    }
    // Waiting for the exit means that any "sleep" among the actions has passed too by the time the
    // caller goes on.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An xdotool that was ended by a signal or gave a non-zero code counts as keys not pressed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The listener is in place before the first add_folder, so no offer of new files can come too
// early for it. Each "picking" report goes out before its call, because the call answers only when
// the picker has closed and the test must know when to look for it. "ready" follows the reads of
// the added files, so once it is logged their "read" reports are there as well.
constexpr const char* kFolderPage = R"JS(
const shell = window.__CARTOLA__;
const report = (name, value) =>
  shell.invoke('page_log', {msg: 'check ' + name + ' ' + JSON.stringify(value)});
const readAll = async (files) => {
  for (const file of files) {
    const bytes = await shell.invoke('read_rom', {path: file.path});
    await report('read', [file.path, bytes.byteLength]);
  }
};
(async () => {
  await shell.listen('rt-files', async (files) => {
    await report('rtFiles', files);
    await readAll(files);
  });
  await report('picking', 'cancel');
  await report('cancelled', await shell.invoke('add_folder'));
  await report('picking', 'folder');
  const answer = await shell.invoke('add_folder');
  await report('added', answer);
  await readAll(answer.files);
  await report('ready', true);
})().catch((error) => report('failed', String(error)));
)JS";

class FolderPickerTest : public WindowTest {
  protected:
    void SetUp() override {
        fs::create_directories(m_program->data_folder());
        write_file(m_program->data_folder() / "settings.json", R"({"updateCheck": false})");
        const fs::path staged = m_program->data_folder() / "web-next";
        fs::create_directories(staged);
        write_file(staged / "index.html", std::string("<!doctype html><meta charset=\"utf-8\">"
                                                      "<script>\n") +
                                              kFolderPage + "\n</script>");
        write_file(staged / "version.json",
                   R"({"built": "2999-01-01T00:00:00.000Z", "recipes": 0, "files": {}})");
    }

    std::map<std::string, std::vector<std::string>> checks() const { return page_check_lists(); }

    // An empty value accepts any report of that name. Otherwise one report must equal the value as
    // JSON text, so a string needs its quotes: "cancel", not cancel. Earlier reports stay in the
    // list, which is why the second wait for "picking" has to name "folder"; the name alone would
    // match at once.
    bool wait_for_check(const std::string& name, const std::string& value = "") {
        return eventually(
            [&] {
                const auto found = checks();
                const auto it = found.find(name);
                return it != found.end() &&
                       (value.empty() ||
                        std::find(it->second.begin(), it->second.end(), value) != it->second.end());
            },
            60s);
    }

    // The folder picker of the shell, once it is on the screen; not the one of `before`,
    // which may still be going away.
    std::optional<X11Session::TopWindow> wait_for_picker(ShellProcess& shell,
                                                         unsigned long before = 0) {
        // The result of the wait is not needed: after a timeout the optional is still empty, and
        // callers assert on that.
        std::optional<X11Session::TopWindow> picker;
        eventually(
            [&] {
                for (const auto& window : m_x11.windows_of(shell.pid())) {
                    // No X window has the id 0, so the default for `before` rules out nothing.
                    if (window.title == "Pick a folder of ROMs" && window.id != before) {
                        picker = window;
                        return true;
                    }
                }
                return false;
            },
            60s);
        return picker;
    }
};

TEST_F(FolderPickerTest, TheKeyboardPicksAFolderWhoseRomsThePageReadsAndNewCopiesFollow) {
    // The picker is driven to the home folder, which is the ROM folder to add.
    const fs::path roms = m_program->root() / "picked-roms";
    fs::create_directories(roms / "sub");
    write_file(roms / "a.sfc", "SNES");
    write_file(roms / "sub" / "b.gb", std::string(300, 'g'));
    write_file(roms / "notes.txt", "no");

    // HOME is the ROM folder, so that alt+Home in the picker leads straight to it.
    auto shell = start({{"HOME", roms.string()}});
    ASSERT_TRUE(wait_for_window(*shell));

    // Closed without a choice: null, and nothing changes.
    ASSERT_TRUE(wait_for_check("picking", R"("cancel")"))
        << read_text(m_program->data_folder() / "log.txt");
    auto picker = wait_for_picker(*shell);
    ASSERT_TRUE(picker);
    ASSERT_TRUE(press_keys(picker->id, {"key", "Escape"}));
    // A cancelled picker answers null, which the page logs as the JSON text null.
    ASSERT_TRUE(wait_for_check("cancelled", "null"));

    ASSERT_TRUE(wait_for_check("picking", R"("folder")"));
    picker = wait_for_picker(*shell, picker->id);
    ASSERT_TRUE(picker);
    // Typing a path into the location entry opens its completion popup, whose keyboard grab
    // swallows every later key on a display without a window manager; the home folder and
    // the Open button are reached by keys alone.
    ASSERT_TRUE(press_keys(picker->id, {"key", "alt+Home", "sleep", "1", "key", "alt+o"}));
    ASSERT_TRUE(wait_for_check("ready")) << read_text(m_program->data_folder() / "log.txt");

    auto found = checks();
    // The message after << is evaluated only when the assertion fails, so indexing the empty list
    // is never reached on a good run.
    ASSERT_EQ(found.count("failed"), 0u) << found["failed"][0];
    const auto added = nlohmann::json::parse(found["added"].at(0));
    EXPECT_EQ(added.at("info").at("folders"), nlohmann::json({roms.string()}));
    // Parsing sorts the keys of an object, so dump() gives name, path, size whatever order the
    // shell sent. The sizes are those written above: 4 for "SNES" and 300 for b.gb; notes.txt must
    // not appear.
    EXPECT_EQ(added.at("files").dump(), R"([{"name":"a.sfc","path":")" + roms.string() +
                                            R"(/a.sfc","size":4},{"name":"b.gb","path":")" +
                                            roms.string() + R"(/sub/b.gb","size":300}])");
    // The page awaits one read before it starts the next, so these reports keep the order of the
    // answer's files.
    EXPECT_EQ(found["read"],
              (std::vector<std::string>{R"([")" + roms.string() + R"(/a.sfc",4])",
                                        R"([")" + roms.string() + R"(/sub/b.gb",300])"}));
    const auto settings =
        nlohmann::json::parse(read_text(m_program->data_folder() / "settings.json"));
    EXPECT_EQ(settings.at("folders"), nlohmann::json({roms.string()}));
    int added_lines = 0;
    for (const auto& line : log_lines()) {
        added_lines += message_of(line) == "folder added: " + roms.string();
    }
    // Exactly one line: the cancelled picker must not have logged an addition.
    EXPECT_EQ(added_lines, 1);

    // A ROM copied into the watched folder afterwards reaches the page by itself.
    write_file(m_program->root() / "copy.tmp", std::string(1234, 'n'));
    // The file is written outside the watched folder and renamed into it, so the watch can only
    // meet it at its full 1234 bytes.
    fs::rename(m_program->root() / "copy.tmp", roms / "sub" / "late.nes");
    const std::string late = (roms / "sub" / "late.nes").string();
    ASSERT_TRUE(wait_for_check("read", R"([")" + late + R"(",1234])"))
        << read_text(m_program->data_folder() / "log.txt");
    found = checks();
    // One event with one file is expected. This is the page's own text, not parsed again, so the
    // keys keep the order they have in the page: path, name, size.
    EXPECT_EQ(found["rtFiles"], std::vector<std::string>{R"([{"path":")" + late +
                                                         R"(","name":"late.nes","size":1234}])"});
    EXPECT_TRUE(wait_for_log_line("1 new ROM file(s) copied into a watched folder"));
    ASSERT_EQ(close_and_wait(*shell), 0);

    const auto seen = nlohmann::json::parse(read_text(m_program->data_folder() / "seen.json"));
    EXPECT_TRUE(seen.contains(late));
    // a.sfc, b.gb and late.nes; notes.txt was never read.
    EXPECT_EQ(seen.size(), 3u);
}

// The player page as built: its "Add a folder" button, reached with the keyboard, adds the
// folder through the picker, and the page's library reads the folder's ROMs and later copies.
TEST_F(WindowTest, ThePlayerPagesAddFolderButtonAddsAFolderAndItsLibraryReadsTheRoms) {
    const fs::path roms = m_program->root() / "player-roms";
    fs::create_directories(roms);
    write_file(roms / "a.sfc", "SNES");
    write_file(roms / "b.md", "GENESIS");
    fs::create_directories(m_program->data_folder());
    write_file(m_program->data_folder() / "settings.json", R"({"updateCheck": false})");

    auto shell = start({{"HOME", roms.string()}});
    auto window = wait_for_window(*shell);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_log_line("page: page started"));
    // With no folder and nothing to play, the button is the first the keyboard reaches, once
    // the page has painted the shell's settings.
    std::optional<X11Session::TopWindow> picker;
    // A key pressed before the button is there opens nothing, so the press is repeated: up to five
    // rounds of 2 s pause and up to 10 s of looking, about a minute in all.
    for (int attempt = 0; attempt < 5 && !picker; ++attempt) {
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(press_keys(window->id, {"key", "Tab", "key", "Return"}));
        eventually(
            [&] {
                for (const auto& top : m_x11.windows_of(shell->pid())) {
                    if (top.title == "Pick a folder of ROMs") {
                        picker = top;
                    }
                }
                return picker.has_value();
            },
            10s);
    }
    ASSERT_TRUE(picker) << read_text(m_program->data_folder() / "log.txt");
    // The one-second pause gives the picker time to change to the home folder before alt+o presses
    // Open.
    ASSERT_TRUE(press_keys(picker->id, {"key", "alt+Home", "sleep", "1", "key", "alt+o"}));
    ASSERT_TRUE(wait_for_log_line("page: load queue done: 2 read, 0 not read", 60s))
        << read_text(m_program->data_folder() / "log.txt");

    write_file(m_program->root() / "copy.tmp", "NES!");
    fs::rename(m_program->root() / "copy.tmp", roms / "c.nes");
    // The count runs on over the page's life: two files from the picker plus this copy make 3, not
    // 1.
    ASSERT_TRUE(wait_for_log_line("page: load queue done: 3 read, 0 not read", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);

    const auto settings =
        nlohmann::json::parse(read_text(m_program->data_folder() / "settings.json"));
    EXPECT_EQ(settings.at("folders"), nlohmann::json({roms.string()}));
    const auto seen = nlohmann::json::parse(read_text(m_program->data_folder() / "seen.json"));
    for (const char* name : {"a.sfc", "b.md", "c.nes"}) {
        EXPECT_TRUE(seen.contains((roms / name).string())) << name;
    }
}

// The folders of the settings are watched from the start, without any command of the page.
TEST_F(WindowTest, FoldersOfTheSettingsAreWatchedFromTheStart) {
    const fs::path roms = m_program->root() / "roms";
    fs::create_directories(roms);
    write_file(roms / "a.gb", "GB");
    fs::create_directories(m_program->data_folder());
    write_file(m_program->data_folder() / "settings.json",
               nlohmann::json{{"folders", {roms.string()}}, {"updateCheck", false}}.dump());

    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    // The first load must be finished before the new folders are made; otherwise the start-up scan
    // could find b.gba and the test would not show that the watch did.
    ASSERT_TRUE(wait_for_log_line("page: load queue done: 1 read, 0 not read", 60s));
    // Neither level existed when watching began, so the shell has to notice folders made later,
    // and folders within them.
    fs::create_directories(roms / "new" / "deeper");
    write_file(roms / "new" / "deeper" / "b.gba", "GBA");
    ASSERT_TRUE(wait_for_log_line("page: load queue done: 2 read, 0 not read", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);
    const auto seen = nlohmann::json::parse(read_text(m_program->data_folder() / "seen.json"));
    EXPECT_TRUE(seen.contains((roms / "new" / "deeper" / "b.gba").string()));
}

}  // namespace
}  // namespace cartola::testing
