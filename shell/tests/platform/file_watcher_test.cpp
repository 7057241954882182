#include "platform/file_watcher.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola::platform {
namespace {

using namespace std::chrono_literals;
using cartola::testing::TempFolder;
using cartola::testing::write_file;
namespace fs = std::filesystem;

// Gathers what a watch reports, for tests to wait on.
class Reports {
  public:
    WatchHandler handler() {
        return [this](const Result<WatchReport>& report) {
            std::unique_lock guard(m_lock);
            if (!report) {
                m_failures.push_back(report.error().text);
            } else {
                for (const std::string& path : report->paths) {
                    m_seen.emplace(report->kind, path);
                }
            }
            // A test may hold the watch's thread here, so that the kernel's queue fills.
            m_released.wait(guard, [this] { return !m_holding; });
        };
    }

    bool has(WatchKind kind, const fs::path& path) const {
        std::lock_guard guard(m_lock);
        return m_seen.contains({kind, path.string()});
    }
    bool has_any(const fs::path& path) const {
        std::lock_guard guard(m_lock);
        for (const auto& [kind, seen] : m_seen) {
            if (seen == path.string()) {
                return true;
            }
        }
        return false;
    }
    std::set<std::string> paths_of(WatchKind kind) const {
        std::lock_guard guard(m_lock);
        std::set<std::string> paths;
        for (const auto& [seen_kind, path] : m_seen) {
            if (seen_kind == kind) {
                paths.insert(path);
            }
        }
        return paths;
    }
    std::vector<std::string> failures() const {
        std::lock_guard guard(m_lock);
        return m_failures;
    }
    size_t count() const {
        std::lock_guard guard(m_lock);
        return m_seen.size();
    }

    // Looks at the condition every 50 ms rather than at every report: a burst brings
    // thousands of reports, and a condition over thousands of paths would slow it down.
    template <class Condition>
    bool wait_until(Condition condition, std::chrono::milliseconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    void hold() {
        std::lock_guard guard(m_lock);
        m_holding = true;
    }
    void release() {
        {
            std::lock_guard guard(m_lock);
            m_holding = false;
        }
        m_released.notify_all();
    }

  private:
    mutable std::mutex m_lock;
    std::condition_variable m_released;
    bool m_holding = false;
    std::set<std::pair<WatchKind, std::string>> m_seen;
    std::vector<std::string> m_failures;
};

std::unique_ptr<FileWatch> start(Reports& reports) {
    auto watch = start_file_watch(reports.handler());
    EXPECT_TRUE(watch) << watch.error().text;
    return std::move(*watch);
}

// A file that the watch sees only when the one before it has been reported: the watch's
// events for everything done before it have then been delivered.
void settle(Reports& reports, const fs::path& folder) {
    static int marks = 0;
    const fs::path mark = folder / ("mark" + std::to_string(++marks));
    write_file(mark, "");
    ASSERT_TRUE(reports.wait_until([&] { return reports.has_any(mark); }));
}

TEST(FileWatch, ReportsFilesMadeChangedRenamedAndRemovedBelowTheFolder) {
    TempFolder folder;
    fs::create_directories(folder / "sub");
    write_file(folder / "sub" / "old.sfc", "x");
    Reports reports;
    auto watch = start(reports);
    ASSERT_TRUE(watch->watch_recursive(folder.text()));

    write_file(folder / "new.gb", "gameboy");
    write_file(folder / "sub" / "deeper.nes", "nes");
    fs::rename(folder / "sub" / "old.sfc", folder / "sub" / "renamed.sfc");
    fs::remove(folder / "new.gb");
    settle(reports, folder.path());

    EXPECT_TRUE(reports.has(WatchKind::Created, folder / "new.gb"));
    EXPECT_TRUE(reports.has(WatchKind::Modified, folder / "new.gb"));
    EXPECT_TRUE(reports.has(WatchKind::Created, folder / "sub" / "deeper.nes"));
    // Both names of a renamed file come as modified.
    EXPECT_TRUE(reports.has(WatchKind::Modified, folder / "sub" / "old.sfc"));
    EXPECT_TRUE(reports.has(WatchKind::Modified, folder / "sub" / "renamed.sfc"));
    EXPECT_TRUE(reports.has(WatchKind::Removed, folder / "new.gb"));
    // What was there before the watch began is not reported.
    EXPECT_EQ(reports.failures(), std::vector<std::string>{});
}

TEST(FileWatch, FolderTextEndingInASlashGetsNoSecondSlash) {
    TempFolder folder;
    Reports reports;
    auto watch = start(reports);
    ASSERT_TRUE(watch->watch_recursive(folder.text() + "/"));
    write_file(folder / "a.md", "x");
    EXPECT_TRUE(reports.wait_until(
        [&] { return reports.has(WatchKind::Created, folder.text() + "/a.md"); }));
}

// mkdir -p and files copied in at once: the files land before the new folders are watched,
// and the listing of each new folder reports them.
TEST(FileWatch, ABurstOfNewFoldersWithFilesLosesNone) {
    TempFolder folder;
    Reports reports;
    auto watch = start(reports);
    ASSERT_TRUE(watch->watch_recursive(folder.text()));

    std::set<std::string> expected;
    for (int tree = 0; tree < 20; ++tree) {
        fs::path deep = folder / ("t" + std::to_string(tree)) / "a" / "b" / "c";
        fs::create_directories(deep);
        for (fs::path at = deep; at != folder.path(); at = at.parent_path()) {
            for (int i = 0; i < 5; ++i) {
                const fs::path file = at / ("rom" + std::to_string(i) + ".sfc");
                write_file(file, "x");
                expected.insert(file.string());
            }
        }
    }
    ASSERT_TRUE(reports.wait_until([&] {
        const auto created = reports.paths_of(WatchKind::Created);
        for (const auto& path : expected) {
            if (!created.contains(path)) {
                return false;
            }
        }
        return true;
    })) << reports.paths_of(WatchKind::Created).size()
        << " of " << expected.size();

    // The new folders are watched themselves from then on.
    write_file(folder / "t3" / "a" / "b" / "c" / "later.gba", "x");
    EXPECT_TRUE(reports.wait_until([&] {
        return reports.has(WatchKind::Created, folder / "t3" / "a" / "b" / "c" / "later.gba");
    }));
}

TEST(FileWatch, AFolderMovedInOrRenamedIsWatchedUnderItsNewName) {
    TempFolder outside;
    TempFolder folder;
    fs::create_directories(outside / "pack" / "inner");
    write_file(outside / "pack" / "inner" / "in.gen", "x");
    fs::create_directories(folder / "before");
    Reports reports;
    auto watch = start(reports);
    ASSERT_TRUE(watch->watch_recursive(folder.text()));

    fs::rename(outside / "pack", folder / "pack");
    ASSERT_TRUE(reports.wait_until(
        [&] { return reports.has(WatchKind::Created, folder / "pack" / "inner" / "in.gen"); }));
    fs::rename(folder / "before", folder / "after");
    write_file(folder / "after" / "x.pce", "x");
    ASSERT_TRUE(reports.wait_until(
        [&] { return reports.has(WatchKind::Created, folder / "after" / "x.pce"); }));
    EXPECT_FALSE(reports.has_any(folder / "before" / "x.pce"));
}

// The watch's thread is held inside the handler while far more events happen than the kernel
// queues; the files made meanwhile still all arrive, from the listing after the overflow.
TEST(FileWatch, AnOverflowOfTheKernelsQueueLosesNoFile) {
    long queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    ASSERT_LT(queued, 200000) << "this machine queues too many events for the test";
    TempFolder folder;
    fs::create_directories(folder / "sub");
    Reports reports;
    auto watch = start(reports);
    ASSERT_TRUE(watch->watch_recursive(folder.text()));

    reports.hold();
    write_file(folder / "first.sfc", "x");
    ASSERT_TRUE(reports.wait_until([&] { return reports.count() > 0; }));
    // Each new file gives at least two events: made, and written and closed.
    std::set<std::string> expected;
    for (long i = 0; i < queued / 2 + 2000; ++i) {
        const fs::path file =
            folder / (i % 2 == 0 ? "sub" : "") / ("f" + std::to_string(i) + ".gb");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        expected.insert(file.string());
    }
    reports.release();
    ASSERT_TRUE(reports.wait_until([&] {
        const auto created = reports.paths_of(WatchKind::Created);
        const auto modified = reports.paths_of(WatchKind::Modified);
        for (const auto& path : expected) {
            if (!created.contains(path) && !modified.contains(path)) {
                return false;
            }
        }
        return true;
    }));
    const auto failures = reports.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].find("overflowed") != std::string::npos) << failures[0];
}

TEST(FileWatch, WatchingFailsWithTheSystemsTextOrForWhatIsNeitherFileNorFolder) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
    Reports reports;
    auto watch = start(reports);

    auto missing = watch->watch_recursive((folder / "gone").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory");
    auto pipe = watch->watch_recursive((folder / "pipe").string());
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().text, "Input watch path is neither a file nor a directory.");

    // A file can be watched on its own.
    write_file(folder / "one.sfc", "a");
    ASSERT_TRUE(watch->watch_recursive((folder / "one.sfc").string()));
    write_file(folder / "one.sfc", "ab");
    EXPECT_TRUE(
        reports.wait_until([&] { return reports.has(WatchKind::Modified, folder / "one.sfc"); }));
}

// In a user namespace of its own the limit on watches can be lowered without touching the
// machine's; the child reports what covering each folder gave.
std::string cover_with_watch_limit(int limit, const std::vector<std::string>& folders,
                                   const fs::path& probe) {
    int out[2];
    if (::pipe(out) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        auto say = [&](const std::string& text) {
            [[maybe_unused]] auto n = ::write(out[1], text.data(), text.size());
        };
        if (::unshare(CLONE_NEWUSER) != 0) {
            say("skip: no user namespace");
            ::_exit(0);
        }
        std::ofstream("/proc/sys/user/max_inotify_watches") << limit;
        Reports reports;
        auto watch = start_file_watch(reports.handler());
        if (!watch) {
            say("no watch: " + watch.error().text);
            ::_exit(0);
        }
        for (const auto& folder : folders) {
            auto covered = (*watch)->watch_recursive(folder);
            say(covered ? "ok;" : covered.error().text + ";");
        }
        write_file(probe, "x");
        say(reports.wait_until([&] { return reports.has_any(probe); }, 10s) ? "probe seen"
                                                                            : "probe missed");
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

TEST(FileWatch, AtTheLimitOnWatchesTheFolderThatDoesNotFitIsLeftOutAndTheOthersStay) {
    TempFolder big;
    TempFolder small;
    for (int i = 0; i < 10; ++i) {
        fs::create_directories(big / ("d" + std::to_string(i)));
    }
    // The big folder needs 11 watches and cannot have them; what it took is given back, so the
    // small one still fits.
    const std::string said =
        cover_with_watch_limit(5, {big.text(), small.text()}, small / "probe.sfc");
    if (said.starts_with("skip")) {
        GTEST_SKIP() << said;
    }
    EXPECT_EQ(said, "No space left on device;ok;probe seen");
}

}  // namespace
}  // namespace cartola::platform
