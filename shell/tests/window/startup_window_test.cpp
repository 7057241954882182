/*
 * Runs the real program in a window and checks what a start leaves behind: log lines, window
 * properties, stored files and the exit status. Most tests prepare the data folder first, start
 * the shell, wait for its window, close it, and only then read the log, so that its last line is
 * final. The crash test ends the program with a signal instead, and the last test works without
 * the fixture because it needs a program folder on a file system of its own.
 */
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <regex>

#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(WindowTest, StartLogsTheStartedLineThenThePageBuildAndClosingEndsWithStatusZero) {
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_EQ(close_and_wait(*shell), 0);

    const auto lines = log_lines();
    // Three lines at least, so that the started line, the page line and the closing line are
    // separate entries.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(message_of(lines[0]), "Cartola 0.1.0 started (linux x86_64)");
    EXPECT_EQ(message_of(lines[1]), "page built " + embedded_built());
    EXPECT_EQ(message_of(lines.back()), "Cartola closed");
    EXPECT_FALSE(fs::exists(m_program->data_folder() / ".write-test"));
}

TEST_F(WindowTest, MainWindowHasItsTitleSizeMinimumAndIcon) {
    auto shell = start();
    const auto window = wait_for_window(*shell);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Cartola");
    EXPECT_EQ(window->width, 1280);
    EXPECT_EQ(window->height, 860);
    EXPECT_EQ(m_x11.minimum_size(window->id), (std::pair{420, 500}));
    // The default window icon is made at the desktop's icon size, 32 pixels here.
    EXPECT_EQ(m_x11.icon_sizes(window->id), (std::vector<std::pair<int, int>>{{32, 32}}));
    // The main window is the only top-level window the process shows.
    EXPECT_EQ(m_x11.windows_of(shell->pid()).size(), 1u);
    ASSERT_EQ(close_and_wait(*shell), 0);
}

TEST_F(WindowTest, WebViewKeepsItsDataInTheDataFolder) {
    const fs::path home = m_program->root() / "home";
    fs::create_directories(home);
    auto shell = start({{"HOME", home.string()},
                        {"XDG_DATA_HOME", (home / ".local/share").string()},
                        {"XDG_CACHE_HOME", (home / ".cache").string()}});
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(eventually([&] { return fs::exists(m_program->data_folder() / "webview"); }, 30s));
    ASSERT_EQ(close_and_wait(*shell), 0);
    // Nothing of the web view's lands in the user's own folders. (The graphics driver may
    // keep its shader cache there; that is the system's, not the page's.)
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        // The path is taken relative to `home` because the temporary folder's own name can contain
        // "cartola", which would make every absolute path fail the check below.
        const std::string path = fs::relative(entry.path(), home).string();
        EXPECT_EQ(path.find("webkit"), std::string::npos) << path;
        EXPECT_EQ(path.find("cartola"), std::string::npos) << path;
    }
}

TEST_F(WindowTest, SecondStartKeepsTheFirstRunsLogInLogOld) {
    {
        auto first = start();
        ASSERT_TRUE(wait_for_window(*first));
        ASSERT_EQ(close_and_wait(*first), 0);
    }
    // Read between the two runs, since the second start replaces log.txt.
    const std::string first_log = read_text(m_program->data_folder() / "log.txt");
    ASSERT_FALSE(first_log.empty());
    {
        auto second = start();
        ASSERT_TRUE(wait_for_window(*second));
        ASSERT_EQ(close_and_wait(*second), 0);
    }
    EXPECT_EQ(read_text(m_program->data_folder() / "log-old.txt"), first_log);
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(message_of(lines.front()), "Cartola 0.1.0 started (linux x86_64)");
    // Exactly one started line shows that the second run began a new log and did not append to the
    // first one.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const auto& line) { return line.ends_with("started (linux x86_64)"); }),
        1);
}

TEST_F(WindowTest, FatalSignalIsLoggedAsCrashWithStackTraceAndStatus101) {
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_EQ(::kill(shell->pid(), SIGSEGV), 0);
    // 101 is an ordinary exit status, so the program handled the signal and ended itself. Had
    // SIGSEGV killed it directly, wait_for_exit would give -11.
    EXPECT_EQ(shell->wait_for_exit(30s), 101);

    const auto lines = log_lines();
    auto crash = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return message_of(line).starts_with("CRASH: ");
    });
    // The iterator is dereferenced below, so a missing crash line has to stop the test here.
    ASSERT_NE(crash, lines.end()) << read_text(m_program->data_folder() / "log.txt");
    // rfind with position 0 tries only the start of the text, so 0 means that the message begins
    // with these words.
    EXPECT_EQ(message_of(*crash).rfind("CRASH: signal SIGSEGV (Segmentation fault)", 0), 0u);
    // The stack trace follows on lines of its own, without time stamps.
    ASSERT_NE(crash + 1, lines.end());
    EXPECT_TRUE(std::regex_search(*(crash + 1), std::regex("^  #0 0x[0-9a-f]+")));
    // A crash must not pass through the normal closing path, which would log this line.
    EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                           [](const auto& line) { return line.ends_with("Cartola closed"); }),
              lines.end());
}

TEST_F(WindowTest, NewerStagedBuildIsInstalledAndShownAtStart) {
    const fs::path staged = m_program->data_folder() / "web-next";
    fs::create_directories(staged);
    // A build date this far ahead makes the staged build newer than the embedded one.
    const std::string built = "2999-01-01T00:00:00.000Z";
    // Without a margin the red body fills the page, so the pixel read below at (640, 430), the
    // middle of the 1280 by 860 window, has to be red.
    const std::string page =
        "<!doctype html><html><body style=\"margin:0;background:#ff0000\"></body></html>";
    write_file(staged / "index.html", page);
    write_file(staged / "version.json",
               R"({"built": ")" + built + R"(", "recipes": 7, "files": {"index.html": "x"}})");

    auto shell = start();
    const auto window = wait_for_window(*shell);
    ASSERT_TRUE(window);
    // The staged page is what the window shows: a red page.
    EXPECT_TRUE(eventually(
        [&] { return m_x11.pixel(window->id, 640, 430) == std::optional<uint32_t>(0xFF0000); },
        30s));
    ASSERT_EQ(close_and_wait(*shell), 0);

    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    // The page line already names the staged build, so the installation took place before it was
    // logged.
    EXPECT_EQ(message_of(lines[1]), "page built " + built + " (downloaded update)");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(read_text(m_program->data_folder() / "web" / "index.html"), page);
    EXPECT_TRUE(fs::exists(m_program->data_folder() / "web" / "version.json"));
}

TEST_F(WindowTest, StoredFilesThatAreNotRegularFilesNeitherBlockNorFillTheStart) {
    const fs::path data = m_program->data_folder();
    const std::string built = "2999-01-01T00:00:00.000Z";
    // The version file is a regular one and names a newer build, while the index.html beside it is
    // made a FIFO below.
    write_file(data / "web" / "version.json",
               R"({"built": ")" + built + R"(", "files": {"index.html": "x"}})");
    fs::create_directories(data / "web-next");
    // Opening a FIFO to read normally blocks until a writer comes, and none does here; a start
    // that opened one that way would never show its window.
    ASSERT_EQ(::mkfifo((data / "settings.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((data / "web" / "index.html").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((data / "web-next" / "version.json").c_str(), 0600), 0);
    // /dev/zero never reaches an end, so reading this file whole would fill memory without
    // finishing.
    fs::create_symlink("/dev/zero", data / "seen.json");

    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell)) << read_text(data / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);

    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(message_of(lines[1]), "page built " + built + " (downloaded update)");
    // The FIFO of an unfinished download went with it; the others are left as they were.
    EXPECT_FALSE(fs::exists(data / "web-next"));
    EXPECT_TRUE(fs::is_fifo(data / "settings.json"));
    EXPECT_TRUE(fs::is_fifo(data / "web" / "index.html"));
}

// A program folder on a read-only file system: only the message, then status 1.
TEST(ReadOnlyWindowTest, UnwritableDataFolderShowsOnlyTheMessageThenEndsWithStatusOne) {
    std::string pattern = (fs::temp_directory_path() / "cartola-readonly-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path mount_point = pattern;
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256m") != 0) {
        // The guard that removes the folder is not declared yet, so the skip path has to do it.
        fs::remove(mount_point);
        GTEST_SKIP() << "cannot mount a file system here (needs root)";
    }
    // Declared before the program folder and the shell, so it is destroyed after them: the shell
    // is stopped first, then the file system is detached and the empty mount point removed.
    struct Unmount {
        fs::path where;
        ~Unmount() {
            ::umount2(where.c_str(), MNT_DETACH);
            std::error_code ignored;
            fs::remove(where, ignored);
        }
    } unmount{mount_point};
    // The copy has to be made while the file system is still writable; the remount below then
    // makes it read-only.
    ProgramFolder program(mount_point);
    ASSERT_EQ(::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    X11Session x11(test_display());
    ShellProcess shell(program.executable(), test_display());
    std::optional<X11Session::TopWindow> dialog;
    // The wait also stops when the program ends, so an early exit is reported at once and not
    // after 30 seconds.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& window : x11.windows_of(shell.pid())) {
                if (window.dialog) {
                    dialog = window;
                }
            }
            return dialog.has_value() || !shell.running();
        },
        30s));
    ASSERT_TRUE(dialog) << "no message appeared";
    EXPECT_EQ(dialog->title, "Cartola");
    // No main window beside the message.
    EXPECT_EQ(x11.windows_of(shell.pid()).size(), 1u);
    EXPECT_TRUE(shell.running()) << "the program must wait until the message is dismissed";

    x11.close(dialog->id);
    EXPECT_EQ(shell.wait_for_exit(30s), 1);
    // copy_program leaves out a data folder, so one found here could only come from this run.
    EXPECT_FALSE(fs::exists(program.data_folder()));
    EXPECT_FALSE(fs::exists(program.data_folder() / "log.txt"));
}

}  // namespace
}  // namespace cartola::testing
