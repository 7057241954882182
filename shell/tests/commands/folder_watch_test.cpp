/*
 * Runs the folder watch of a State on temporary folders and checks which files are offered as new
 * ROMs, in how many events and with which log lines. The State holds the sending end of a
 * NewFileChannel and a background thread the receiving end; that thread's callback parses each
 * payload into m_events, where the test waits for it under m_lock. A test must call
 * restart_watcher before it writes the files it expects, as files already there are not offered.
 */
#include "commands/folder_watch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/commands_test_support.h"
#include "commands/new_files.h"
#include "commands/small_commands.h"
#include "support/log_mark.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The ROM folders of a State watched as the shell watches them, with the new-file thread
// running and every "rt-files" payload it sends kept for the test.
class WatchedFolders : public ::testing::Test {
  protected:
    WatchedFolders() {
        auto [sender, receiver] = NewFileChannel::make();
        m_state = std::make_unique<State>(m_data.path(), std::move(sender));
        m_state->settings.folders = {m_roms.text(), m_other.text()};
        // Started last, because the thread uses *m_state as soon as it runs and the folders must
        // be set by then.
        m_thread = std::jthread([this, receiver = std::move(receiver)](std::stop_token stop) {
            run_new_file_thread(
                *m_state, receiver,
                [this](std::string payload) {
                    {
                        std::lock_guard guard(m_lock);
                        m_events.push_back(nlohmann::ordered_json::parse(payload));
                    }
                    // Notified after the guard's scope has ended, so that a woken test does not
                    // run straight into a lock still held here.
                    m_changed.notify_all();
                },
                stop);
        });
    }
    // Stops and joins the thread before anything else goes, since its callback uses m_lock,
    // m_events and m_changed and its loop uses *m_state. Only then is the watcher dropped, under
    // the lock that guards it.
    ~WatchedFolders() override {
        m_thread.request_stop();
        m_thread.join();
        std::lock_guard guard(m_state->watcher_lock);
        m_state->watcher.reset();
    }

    std::vector<nlohmann::ordered_json> events() {
        std::lock_guard guard(m_lock);
        return m_events;
    }

    // Waits for an event that holds a file with this path; gives all events up to then.
    std::vector<nlohmann::ordered_json> events_until(const fs::path& path,
                                                     std::chrono::seconds deadline = 30s) {
        std::unique_lock guard(m_lock);
        // The predicate looks through all events kept so far, so a file that came before this call
        // is found at once. After the deadline the wait just ends, and the caller's own checks
        // must notice that the file is absent.
        m_changed.wait_for(guard, deadline, [&] {
            for (const auto& event : m_events) {
                for (const auto& file : event) {
                    if (file["path"] == path.string()) {
                        return true;
                    }
                }
            }
            return false;
        });
        return m_events;
    }

    // The paths of every file offered so far, in order.
    std::vector<std::string> offered() {
        std::vector<std::string> paths;
        for (const auto& event : events()) {
            for (const auto& file : event) {
                paths.push_back(file["path"]);
            }
        }
        return paths;
    }

    // Puts the file into the seen list with its present size and modification second, as if the
    // page had already read it. The file must exist, and later changes to it do not reach the
    // entry.
    void mark_read(const fs::path& path) {
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        std::lock_guard guard(m_state->seen_lock);
        m_state->seen.put(path.string(), SeenEntry{static_cast<uint64_t>(info.st_size),
                                                   static_cast<uint64_t>(info.st_mtim.tv_sec)});
    }

    TempFolder m_data;
    TempFolder m_roms;
    TempFolder m_other;
    std::unique_ptr<State> m_state;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<nlohmann::ordered_json> m_events;
    std::jthread m_thread;
};

TEST_F(WatchedFolders, AFileWrittenOverSeveralSecondsIsOfferedOnceWithItsFinalLength) {
    restart_watcher(*m_state);
    const fs::path rom = m_roms / "slow.sfc";
    {
        std::ofstream out(rom, std::ios::binary);
        // Eight pieces of 1000 bytes, 500 ms apart, give 8000 bytes over four seconds. Each flush
        // makes the file grow on disk, so its length never stands still for two seconds while it
        // is being written.
        for (int i = 0; i < 8; ++i) {
            out << std::string(1000, 'x') << std::flush;
            std::this_thread::sleep_for(500ms);
        }
    }
    // Taken once the stream has closed, so the wait checked below does not include the time spent
    // writing.
    const auto written = std::chrono::steady_clock::now();
    const auto events = events_until(rom);
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(),
              R"([{"path":")" + rom.string() + R"(","name":"slow.sfc","size":8000}])");
    // Only once its length stood still for two seconds.
    EXPECT_GE(arrived - written, 1900ms);
}

TEST_F(WatchedFolders, FilesThatSettleTogetherComeInOneEventAndOneLogLine) {
    restart_watcher(*m_state);
    LogMark mark;
    fs::create_directories(m_roms / "sub");
    write_file(m_roms / "a.gb", "a");
    write_file(m_roms / "sub" / "b.nes", "bb");
    write_file(m_other / "c.md", "ccc");
    const auto events = events_until(m_other / "c.md");
    // The three files lie in two ROM folders and a subfolder made after the watch began, yet they
    // must share one event. Since events_until returns at the first event with c.md, a file sent
    // apart from it shows up here as a wrong count.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].size(), 3u);
    const auto lines = mark.messages_since();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "3 new ROM file(s) copied into a watched folder"),
        1);
}

TEST_F(WatchedFolders, NothingIsOfferedForWhatIsNotANewReadableRom) {
    // Both files are written before the watch starts, so their creation is not what it sees: the
    // first is only deleted under the watch and the second only rewritten.
    write_file(m_roms / "delete-me.sfc", "x");
    write_file(m_roms / "known.sfc", "known bytes");
    mark_read(m_roms / "known.sfc");
    restart_watcher(*m_state);

    fs::remove(m_roms / "delete-me.sfc");
    write_file(m_roms / "notes.txt", "not a rom");
    // 600,000,000 bytes is more than 512 MiB, which is 536,870,912. Such a file must be passed
    // over without a "left out" log line, as the loop over the messages checks.
    make_sparse_file((m_roms / "huge.n64").string(), 600'000'000);
    make_fifo((m_roms / "pipe.gba").string());
    // This file is itself a new ROM in a watched folder and is expected below; only the link to it
    // must not be offered.
    write_file(m_other / "elsewhere.bin", "x");
    make_link((m_other / "elsewhere.bin").string(), (m_roms / "link.bin").string());
    fs::create_directories(m_roms / "folder.zip");
    // Copied over itself unchanged: same bytes, same modification second.
    struct stat before;
    ASSERT_EQ(::stat((m_roms / "known.sfc").c_str(), &before), 0);
    write_file(m_roms / "known.sfc", "known bytes");
    // The rewrite gave the file a new time, so the old second is put back. The nanoseconds become
    // 0, which makes no difference because a seen entry holds whole seconds.
    set_modified((m_roms / "known.sfc").string(), before.st_mtim.tv_sec);
    // Everything above was reported before this, so it has settled by the time this comes.
    LogMark mark;
    write_file(m_roms / "marker.gb", "m");
    events_until(m_roms / "marker.gb");
    // Leaves time for a wrong offer that comes in a later event than the marker, which the
    // comparison would otherwise miss.
    std::this_thread::sleep_for(1500ms);
    auto paths = offered();
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected{(m_roms / "marker.gb").string(),
                                      (m_other / "elsewhere.bin").string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    for (const auto& line : mark.messages_since()) {
        EXPECT_EQ(line.find("left out"), std::string::npos) << line;
    }

    // Saved again with a new modification time, the same file is offered.
    write_file(m_roms / "known.sfc", "known bytes");
    // The size is still the same, so only the 100 seconds of difference set the file apart from
    // its seen entry.
    set_modified((m_roms / "known.sfc").string(), before.st_mtim.tv_sec + 100);
    events_until(m_roms / "known.sfc");
    EXPECT_EQ(offered().back(), (m_roms / "known.sfc").string());
}

// The seen list goes by path: the entry for old.sfc does not cover new.sfc, although size and time
// are unchanged by the rename.
TEST_F(WatchedFolders, ARenamedFileIsOfferedUnderItsNewNameOnly) {
    write_file(m_roms / "old.sfc", "rom");
    mark_read(m_roms / "old.sfc");
    restart_watcher(*m_state);
    fs::rename(m_roms / "old.sfc", m_roms / "new.sfc");
    events_until(m_roms / "new.sfc");
    EXPECT_EQ(offered(), std::vector<std::string>{(m_roms / "new.sfc").string()});
}

TEST_F(WatchedFolders, ANameThatIsNotUtf8IsLeftOutWithALogLine) {
    restart_watcher(*m_state);
    LogMark mark;
    write_file(m_roms / "bad\xff.sfc", "x");
    write_file(m_roms / "good.sfc", "x");
    events_until(m_roms / "good.sfc");
    EXPECT_EQ(offered(), std::vector<std::string>{(m_roms / "good.sfc").string()});
    const auto lines = mark.messages_since();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "1 file(s) left out: their names are not UTF-8"),
        lines.end());
}

TEST_F(WatchedFolders, TheWatchFollowsTheSettings) {
    // Off: no watch at all.
    ASSERT_TRUE(set_option(*m_state, "watch", false));
    EXPECT_EQ(m_state->watcher, nullptr);
    // Not offered later either: turning the watch on again does not report files that arrived
    // while it was off, as the exact list below shows.
    write_file(m_roms / "while-off.sfc", "x");

    // On again, and then one folder removed: only the other one is covered.
    ASSERT_TRUE(set_option(*m_state, "watch", true));
    EXPECT_NE(m_state->watcher, nullptr);
    ASSERT_TRUE(remove_folder(*m_state, m_roms.text()));
    write_file(m_roms / "removed-folder.sfc", "x");
    write_file(m_other / "still-watched.sfc", "x");
    events_until(m_other / "still-watched.sfc");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(offered(), std::vector<std::string>{(m_other / "still-watched.sfc").string()});

    // With the last folder gone there is nothing to watch, so the watcher goes too, although the
    // option is still on.
    ASSERT_TRUE(remove_folder(*m_state, m_other.text()));
    EXPECT_EQ(m_state->watcher, nullptr);
}

TEST_F(WatchedFolders, AFolderThatCannotBeWatchedIsLoggedAndTheOthersAreStillWatched) {
    const std::string missing = m_data.text() + "/gone\nline";
    // The missing folder comes first, so the test also shows that a failure does not end the setup
    // of the folders after it. The line break in its name must appear in the log as a backslash
    // and an n, keeping the message on one line.
    m_state->settings.folders = {missing, m_roms.text()};
    LogMark mark;
    restart_watcher(*m_state);
    EXPECT_EQ(mark.messages_since(),
              std::vector<std::string>{"can't watch " + m_data.text() +
                                       "/gone\\nline: No such file or directory"});
    write_file(m_roms / "a.sfc", "x");
    events_until(m_roms / "a.sfc");
    EXPECT_EQ(offered(), std::vector<std::string>{(m_roms / "a.sfc").string()});
}

// mkdir -p and many files copied in at once all reach the page.
TEST_F(WatchedFolders, ABurstOfNewFoldersAndFilesLosesNone) {
    restart_watcher(*m_state);
    std::vector<std::string> expected;
    for (int tree = 0; tree < 10; ++tree) {
        const fs::path deep = m_roms / ("t" + std::to_string(tree)) / "x" / "y";
        // Files may be written into a new folder before a watch on it is in place. The exact list
        // of 10 times 10 files and the last one, 101 paths, shows both a lost file and one offered
        // twice.
        fs::create_directories(deep);
        for (int i = 0; i < 10; ++i) {
            write_file(deep / ("r" + std::to_string(i) + ".sfc"), "x");
            expected.push_back((deep / ("r" + std::to_string(i) + ".sfc")).string());
        }
    }
    write_file(m_roms / "zz-last.sfc", "x");
    events_until(m_roms / "zz-last.sfc");
    // The file written last need not be in the last event, so the others get time to arrive, and
    // sorting then removes the order of arrival.
    std::this_thread::sleep_for(1500ms);
    auto paths = offered();
    std::sort(paths.begin(), paths.end());
    expected.push_back((m_roms / "zz-last.sfc").string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
}

}  // namespace
}  // namespace cartola::testing
