// A data folder whose disk fills up, or that becomes read-only, while the program runs: the
// saves answer or log the system's text, the program goes on, and once the disk is fine again
// the next save succeeds with nothing saved before lost. The tests mount file systems of their
// own, inside a mount namespace of the test process alone, so nothing they mount is seen
// outside it or outlives it; without root they are skipped.

#include <fcntl.h>
#include <linux/falloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "startup/settings.h"
#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

// Gives why the test process cannot have mounts of its own, or nothing once it has them.
std::optional<std::string> enter_private_mounts() {
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (::geteuid() != 0) {
            return "mounting needs root";
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        }
        // Mounts made from here on stay in this namespace, whatever the parent's propagation.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("making / private: ") + std::strerror(errno);
        }
        return std::nullopt;
    }();
    return why;
}

// One mount, undone when it goes.
class Mount {
  public:
    Mount(const fs::path& target, const char* source, const char* type, unsigned long flags,
          const char* options)
        : m_target(target) {
        if (::mount(source, target.c_str(), type, flags, options) != 0) {
            m_error = std::strerror(errno);
        }
    }
    ~Mount() { unmount(); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    const std::string& error() const { return m_error; }
    bool unmount() {
        if (!m_error.empty() || m_unmounted) {
            return true;
        }
        m_unmounted = ::umount2(m_target.c_str(), MNT_DETACH) == 0;
        return m_unmounted;
    }

  private:
    fs::path m_target;
    std::string m_error;
    bool m_unmounted = false;
};

// DiskFull leaves the log room of its own, as a log on another disk would have; with
// DiskFullLogToo the log shares the full disk, so its lines are lost while the disk is full.
enum class Fault { DiskFull, DiskFullLogToo, ReadOnly };

struct FaultCase {
    const char* name;
    Fault fault;
    const char* system_text;  // what the system says to a write that meets the fault
};

// Names the case in test output.
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

// The staged page's part: it saves until a save is refused, then removes a folder and reads a
// ROM while the saves fail, saves until a save succeeds again, and reads one more ROM. It
// reports each step as it goes, and all of them again once the saves work, for a log that lost
// the lines in between.
std::string page_script(const fs::path& folder_a, const fs::path& rom_b1, const fs::path& rom_b2) {
    const auto quoted = [](const fs::path& path) { return nlohmann::json(path.string()).dump(); };
    return std::string(kPageHelpers) + "const folderA = " + quoted(folder_a) +
           ", romB1 = " + quoted(rom_b1) + ", romB2 = " + quoted(rom_b2) + ";\n" + R"JS(
const setOption = () => outcome(shell.invoke('set_option', {key: 'updateCheck', value: true}));
const steps = {};
const step = (name, value) => { steps[name] = value; return report(name, value); };
(async () => {
  await report('ready', true);
  let answer;
  while ((answer = await setOption()).ok) await sleep(150);
  await step('failedOption', answer.refused);
  await step('failedRemove', await outcome(shell.invoke('remove_folder', {path: folderA})));
  await step('readWhileFailing', await outcome(shell.invoke('read_rom', {path: romB1})));
  while ((answer = await setOption()).refused !== undefined) await sleep(150);
  await step('backOption', [answer.ok.updateCheck, answer.ok.folders]);
  await step('readAfter', await outcome(shell.invoke('read_rom', {path: romB2})));
  await report('steps', steps);
  await report('done', true);
})().catch((error) => report('failed', String(error)));
)JS";
}

class DiskFaultsTest : public WindowTest, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void SetUp() override {
        if (auto why = enter_private_mounts()) {
            GTEST_SKIP() << "needs a mount namespace of its own (" << *why
                         << "); run the window tests as root to include this test";
        }
        fs::create_directories(m_program->data_folder());
        if (GetParam().fault != Fault::ReadOnly) {
            // Room for the web view's profile, which lives in the data folder too.
            m_disk.emplace(m_program->data_folder(), "tmpfs", "tmpfs", 0, "size=64m,mode=0755");
            if (!m_disk->error().empty()) {
                GTEST_SKIP() << "cannot mount a tmpfs: " << m_disk->error();
            }
        }
        m_folder_a = m_program->root() / "roms-a";
        m_folder_b = m_program->root() / "roms-b";
        write_file(m_folder_a / "a.gb", "gameboy");
        write_file(m_folder_b / "b1.sfc", "snes one");
        write_file(m_folder_b / "b2.sfc", "snes two, longer");
        Settings settings;
        settings.folders = {m_folder_a.string(), m_folder_b.string()};
        settings.update_check = false;
        write_file(m_program->data_folder() / "settings.json", serialise_settings(settings));
        write_file(m_program->data_folder() / "seen.json", R"({"/earlier/played.sfc":[7,8]})");
        stage_page(page_script(m_folder_a, m_folder_b / "b1.sfc", m_folder_b / "b2.sfc"));
    }

    void break_disk() {
        const fs::path data = m_program->data_folder();
        if (GetParam().fault == Fault::ReadOnly) {
            // The data folder is mounted over itself and that mount made read-only: every file
            // opened from now on by its path is read-only, while the log, open already, keeps
            // being written through the mount below, as a log on another disk would.
            m_read_only.emplace(data, data.c_str(), nullptr, MS_BIND, nullptr);
            ASSERT_EQ(m_read_only->error(), "");
            ASSERT_EQ(
                ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                0)
                << std::strerror(errno);
            return;
        }
        if (GetParam().fault == Fault::DiskFull) {
            // Room kept for the log beyond its end, which its next lines fill.
            UniqueFd log(::open((data / "log.txt").c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_TRUE(log);
            const auto size = static_cast<off_t>(fs::file_size(data / "log.txt"));
            ASSERT_EQ(::fallocate(log.get(), FALLOC_FL_KEEP_SIZE, 0, size + (1 << 20)), 0)
                << std::strerror(errno);
        }
        UniqueFd filler(::open((data / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(filler);
        const std::string block(64 * 1024, 'f');
        int error = 0;
        while (error == 0) {
            if (::write(filler.get(), block.data(), block.size()) < 0) {
                error = errno;
            }
        }
        ASSERT_EQ(error, ENOSPC);
        if (GetParam().fault == Fault::DiskFullLogToo) {
            // The log's last page may still have room, which the disk's being full does not
            // take; a line of the test's own fills it, so the program's next line needs a page
            // that the disk has not.
            const auto size = fs::file_size(data / "log.txt");
            const size_t room = (4096 - size % 4096) % 4096;
            if (room >= 16) {
                std::string padding = "00:00:00 UTC  " + std::string(room - 15, '-') + "\n";
                UniqueFd log(::open((data / "log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                ASSERT_EQ(::write(log.get(), padding.data(), padding.size()),
                          static_cast<ssize_t>(padding.size()));
            }
        }
    }

    void mend_disk() {
        if (GetParam().fault == Fault::ReadOnly) {
            ASSERT_TRUE(m_read_only->unmount()) << std::strerror(errno);
        } else {
            fs::remove(m_program->data_folder() / "filler");
        }
    }

    // The settings the page's saves write while the folders are A and B, then B alone.
    std::string settings_text(bool with_folder_a) const {
        Settings settings;
        if (with_folder_a) {
            settings.folders.push_back(m_folder_a.string());
        }
        settings.folders.push_back(m_folder_b.string());
        return serialise_settings(settings);
    }

    fs::path m_folder_a;
    fs::path m_folder_b;
    std::optional<Mount> m_disk;
    std::optional<Mount> m_read_only;
};

TEST_P(DiskFaultsTest, SavesReportTheFailureAndTheNextSaveAfterwardsSucceeds) {
    const fs::path data = m_program->data_folder();
    const std::string system_text = GetParam().system_text;
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_page_check("ready")) << read_text(data / "log.txt");
    // The page's saves go through before the disk fails.
    ASSERT_TRUE(
        eventually([&] { return read_text(data / "settings.json") == settings_text(true); }, 30s));

    break_disk();
    if (GetParam().fault == Fault::DiskFullLogToo) {
        // The log cannot tell; the saver's attempt, within 20 seconds of the page's read,
        // leaves the empty "seen.tmp" that it could create but not fill.
        ASSERT_TRUE(eventually([&] { return fs::exists(data / "seen.tmp"); }, 60s));
    } else {
        ASSERT_TRUE(wait_for_page_check("readWhileFailing")) << read_text(data / "log.txt");
        // The saver thread tries within 20 seconds of the read, and the log says why it failed.
        ASSERT_TRUE(wait_for_log_line("could not save seen.json: " + system_text, 60s))
            << read_text(data / "log.txt");
    }
    // What was saved before stays whole.
    EXPECT_EQ(read_text(data / "settings.json"), settings_text(true));
    EXPECT_EQ(read_text(data / "seen.json"), R"({"/earlier/played.sfc":[7,8]})");
    EXPECT_TRUE(shell->running());

    mend_disk();
    // The log goes on with the next line once the disk has room again.
    ASSERT_TRUE(wait_for_page_check("done")) << read_text(data / "log.txt");
    auto found = page_checks();
    ASSERT_EQ(found.count("failed"), 0u) << found["failed"];
    const auto steps = nlohmann::json::parse(found["steps"]);
    EXPECT_EQ(steps["failedOption"], system_text);
    EXPECT_EQ(steps["failedRemove"], nlohmann::json({{"refused", system_text}}));
    EXPECT_EQ(steps["readWhileFailing"], nlohmann::json::parse(R"({"ok":{"bytes":8}})"));
    // The folder removed while the saves failed stayed removed in memory, and is saved now.
    EXPECT_EQ(steps["backOption"], nlohmann::json({true, {m_folder_b.string()}}));
    EXPECT_EQ(steps["readAfter"], nlohmann::json::parse(R"({"ok":{"bytes":16}})"));
    EXPECT_EQ(read_text(data / "settings.json"), settings_text(false));
    ASSERT_EQ(close_and_wait(*shell), 0);

    // The save at exit holds the list from before the failure and both reads.
    const auto seen = nlohmann::json::parse(read_text(data / "seen.json"));
    EXPECT_EQ(seen.at("/earlier/played.sfc"), nlohmann::json({7, 8}));
    EXPECT_TRUE(seen.contains((m_folder_b / "b1.sfc").string())) << seen.dump();
    EXPECT_TRUE(seen.contains((m_folder_b / "b2.sfc").string())) << seen.dump();
    if (GetParam().fault == Fault::DiskFullLogToo) {
        // Written while the disk was full, these lines were lost, and the log went on.
        const std::string log = read_text(data / "log.txt");
        EXPECT_EQ(log.find("could not save seen.json"), std::string::npos) << log;
        EXPECT_EQ(log.find("page: check failedOption"), std::string::npos) << log;
    }
    // Lines lost to the full disk leave no broken line behind: each line has its stamp.
    for (const auto& line : log_lines()) {
        EXPECT_FALSE(message_of(line).starts_with("CRASH: ")) << line;
        EXPECT_FALSE(message_of(line).starts_with("<no time stamp")) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFaultsTest,
    ::testing::Values(FaultCase{"DiskFull", Fault::DiskFull, "No space left on device"},
                      FaultCase{"DiskFullLogToo", Fault::DiskFullLogToo, "No space left on device"},
                      FaultCase{"ReadOnly", Fault::ReadOnly, "Read-only file system"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cartola::testing
