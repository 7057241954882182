/*
 * Checks the look for ROM files from the inside out: first the filter against the seen list and
 * the pacing of progress events, with hand-made values, then whole looks over a real folder tree.
 * The FindRomFiles fixture builds that tree afresh for each test, and a look is judged by three
 * things: the files it answers, the events its sink received and the lines it logged. The expected
 * counts follow from the fixture's files, so a file added there shifts numbers in many tests. One
 * progress log serves every look within a test, so its events add up from look to look.
 */
#include "commands/scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "commands/rom_files.h"
#include "commands_test_support.h"
#include "startup/seen_list.h"
#include "startup/state.h"
#include "support/log_mark.h"
#include "support/state_maker.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola {
namespace {

using testing::LogMark;
using testing::make_folder;
using testing::make_sparse_file;
using testing::make_state;
using testing::set_modified;
using testing::TempFolder;
using testing::write_file;

// Collects the progress events of one look.
struct ProgressLog {
    // The returned function holds a pointer to this log, so the log must outlive the look that
    // calls it. The lock lets events arrive from another thread; the tests read them without it,
    // after the call has returned.
    ScanProgressSink sink() {
        return [this](const ScanProgress& progress) {
            std::lock_guard guard(lock);
            events.push_back(progress);
        };
    }
    std::mutex lock;
    // In order of arrival and never cleared, so a test that looks twice must check the first
    // look's events before it starts the second.
    std::vector<ScanProgress> events;
};

// The scan's closing line: `start`, then seconds with exactly one decimal, then " s".
bool is_found_line(const std::string& line, std::string_view start) {
    static const std::regex seconds("[0-9]+\\.[0-9] s");
    // The start is compared first, so substr never begins past the end of a shorter line. The
    // match must cover the whole rest: "0.3 s" passes, "0.35 s" and "0.3 s more" do not.
    return line.starts_with(start) && std::regex_match(line.substr(start.size()), seconds);
}

// Keeps order and duplicates, so comparing the result also checks in which order files were listed
// and how often.
std::vector<std::string> paths_of(const std::vector<RomFile>& files) {
    std::vector<std::string> paths;
    for (const RomFile& file : files) {
        paths.push_back(file.path);
    }
    return paths;
}

TEST(FilterUnseen, DropsOnlyFilesReadBeforeWithTheSameSizeAndSecond) {
    SeenList seen;
    seen.put("/roms/read.nes", SeenEntry{10, 1000});
    seen.put("/roms/old.nes", SeenEntry{10, 0});
    // The key is the text form, in which U+FFFD stands for the byte 0xFF. The last case below
    // gives the raw path with 0xFF and must still hit this entry, so the lookup has to convert the
    // path first.
    seen.put("/roms/b\xEF\xBF\xBD.nes", SeenEntry{3, 7});
    struct Case {
        const char* what;
        FoundFile file;
        bool listed;
    };
    const Case cases[] = {
        {"same size and second", {"/roms/read.nes", 10, 1000}, false},
        {"new size", {"/roms/read.nes", 11, 1000}, true},
        {"new modification second", {"/roms/read.nes", 10, 1001}, true},
        {"new path", {"/roms/moved/read.nes", 10, 1000}, true},
        {"another letter case", {"/roms/Read.nes", 10, 1000}, true},
        {"modified before 1970", {"/roms/old.nes", 10, 0}, false},
        {"known by its text form", {"/roms/b\xff.nes", 3, 7}, false},
    };
    // Each file is filtered alone, so a result of one or none tells whether it was listed. With
    // RomSelection::All even the files the list knows come back.
    for (const Case& c : cases) {
        const std::vector<RomFile> unseen = filter_unseen({c.file}, RomSelection::Unseen, seen);
        EXPECT_EQ(unseen.size(), c.listed ? 1u : 0u) << c.what;
        const std::vector<RomFile> all = filter_unseen({c.file}, RomSelection::All, seen);
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0], make_rom_file(c.file.path, c.file.size)) << c.what;
    }
}

TEST(FilterUnseen, KeepsTheOrderOfTheFoundFiles) {
    SeenList seen;
    seen.put("/r/2.nes", SeenEntry{2, 2});
    // The input runs 3, 2, 1, so a filter that sorted its result would put 1.nes before 3.nes and
    // fail.
    const std::vector<RomFile> kept = filter_unseen(
        {{"/r/3.nes", 3, 3}, {"/r/2.nes", 2, 2}, {"/r/1.nes", 1, 1}}, RomSelection::Unseen, seen);
    EXPECT_EQ(kept, (std::vector<RomFile>{{"/r/3.nes", "3.nes", 3}, {"/r/1.nes", "1.nes", 1}}));
}

TEST(EmitScanProgress, SendsAtMostOneEventPerIntervalButAlwaysTheLast) {
    ProgressLog log;
    ScanCounters counters(log.sink());
    counters.folders_opened = 4;
    emit_scan_progress(counters, 9, ScanStage::Running);
    EXPECT_TRUE(log.events.empty()) << "no event in the look's first interval";

    // last_event counts the steady clock's own ticks, so the interval is converted to them before
    // the subtraction.
    const auto interval =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kScanProgressInterval);
    // Moving the last event back by one tick more than the interval stands in for waiting. The
    // next call is then due and sends 9 files; the one right after it, with 10, falls into the new
    // interval and is dropped.
    counters.last_event -= interval.count() + 1;
    emit_scan_progress(counters, 9, ScanStage::Running);
    emit_scan_progress(counters, 10, ScanStage::Running);
    EXPECT_EQ(log.events, (std::vector<ScanProgress>{{4, 9, false}}));

    // The final stage goes out although the interval has barely begun. The count of 10 is never
    // reported; the last event carries 11.
    emit_scan_progress(counters, 11, ScanStage::Done);
    EXPECT_EQ(log.events, (std::vector<ScanProgress>{{4, 9, false}, {4, 11, true}}));
}

TEST(EmitScanProgress, IgnoresASinkThatFails) {
    // There is no expectation here: an exception that escaped emit_scan_progress would itself fail
    // the test. The Done stage makes sure that the sink is called at all, whatever the interval.
    ScanCounters counters([](const ScanProgress&) { throw std::runtime_error("no page"); });
    emit_scan_progress(counters, 1, ScanStage::Done);
}

// The tree holds two folders, five ROM files that are offered, two that are too large and one text
// file that is no ROM.
class FindRomFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(roms("Zelda.sfc"), "zelda");
        write_file(roms("aladdin.md"), "md");
        write_file(roms("b/x.gb"), "x");
        write_file(roms("c.nes"), "c");
        write_file(roms("readme.txt"), "");
        // A file of exactly the limit is still offered; one byte more leaves it out. Sparse files
        // have these sizes without filling the disk.
        make_sparse_file(roms("limit.gba"), kRomSizeLimit);
        make_sparse_file(roms("over.gba"), kRomSizeLimit + 1);
        make_sparse_file(roms("b/over.n64"), kRomSizeLimit + 2);
        // Three quarters of a second past 1600000000: the tests below know this file by second
        // 1600000000, so the fraction must be cut off, not rounded up.
        set_modified(roms("c.nes"), 1600000000, 750000000);
        // A time before 1970 counts as second 0, which is how the seen list entry for this file is
        // written below.
        set_modified(roms("aladdin.md"), -1000, 0);
        // Beside the ROM folder and not in it, so that nothing the state writes there can turn up
        // in a look.
        make_folder(m_temp / "data");
        m_state = make_state(m_temp / "data");
    }

    std::string roms(std::string_view below = {}) const {
        return below.empty() ? m_temp / "roms" : m_temp / ("roms/" + std::string(below));
    }

    std::vector<RomFile> find(const std::vector<std::string>& folders, RomSelection selection) {
        return find_rom_files(*m_state, folders, selection, m_progress.sink());
    }

    TempFolder m_temp;
    // Declared after m_temp and so destroyed before it, while the folder object it was made from
    // still exists.
    std::unique_ptr<State> m_state;
    ProgressLog m_progress;
};

TEST_F(FindRomFiles, AnswersTheRomFilesAndLogsTheLook) {
    const LogMark mark;
    const std::vector<RomFile> files = find({roms(), m_temp / "missing"}, RomSelection::Unseen);
    // The order is by bytes, so "Zelda" comes before "aladdin", and what b holds stands where b
    // sorts, between "aladdin.md" and "c.nes". The missing folder adds neither a file nor a log
    // line.
    EXPECT_EQ(files, (std::vector<RomFile>{
                         {roms("Zelda.sfc"), "Zelda.sfc", 5},
                         {roms("aladdin.md"), "aladdin.md", 2},
                         {roms("b/x.gb"), "x.gb", 1},
                         {roms("c.nes"), "c.nes", 1},
                         {roms("limit.gba"), "limit.gba", kRomSizeLimit},
                     }));
    // A look this small ends within the first interval: only the final event goes out.
    EXPECT_EQ(m_progress.events, (std::vector<ScanProgress>{{2, 5, true}}));
    EXPECT_EQ(mark.messages_since(), (std::vector<std::string>{
                                         "2 file(s) over 512 MB left out (not ROMs the page plays)",
                                         "looked through 2 folder(s), 5 ROM file(s)",
                                     }));
}

TEST_F(FindRomFiles, LeavesOutWhatTheSeenListKnowsButCountsItInProgress) {
    m_state->seen.put(roms("c.nes"), SeenEntry{1, 1600000000});
    m_state->seen.put(roms("aladdin.md"), SeenEntry{2, 0});
    // The size is right but the second is not, so this file is still listed while the other two
    // are dropped.
    m_state->seen.put(roms("Zelda.sfc"), SeenEntry{5, 1});
    const LogMark mark;
    EXPECT_EQ(paths_of(find({roms()}, RomSelection::Unseen)),
              (std::vector<std::string>{roms("Zelda.sfc"), roms("b/x.gb"), roms("limit.gba")}));
    // Five files are counted though three are answered: the count is taken before the seen list is
    // applied.
    EXPECT_EQ(m_progress.events, (std::vector<ScanProgress>{{2, 5, true}}));
    EXPECT_EQ(mark.messages_since().back(), "looked through 2 folder(s), 5 ROM file(s)");

    // With every file asked for, the seen list plays no part and is left as it was.
    EXPECT_EQ(find({roms()}, RomSelection::All).size(), 5u);
    EXPECT_EQ(m_state->seen.size(), 3u);
    EXPECT_FALSE(m_state->seen_changed);
}

TEST_F(FindRomFiles, ListsAMovedOrChangedFileAgain) {
    m_state->seen.put(roms("c.nes"), SeenEntry{1, 1600000000});
    ASSERT_EQ(find({roms()}, RomSelection::Unseen).size(), 4u);

    set_modified(roms("c.nes"), 1600000001, 0);
    EXPECT_EQ(find({roms()}, RomSelection::Unseen).size(), 5u);

    set_modified(roms("c.nes"), 1600000000, 0);
    // The size goes from 1 to 2. Writing also renews the modification time, so it is set back
    // afterwards and the size is the one difference left.
    write_file(roms("c.nes"), "cc");
    set_modified(roms("c.nes"), 1600000000, 0);
    EXPECT_EQ(find({roms()}, RomSelection::Unseen).size(), 5u);

    write_file(roms("c.nes"), "c");
    set_modified(roms("c.nes"), 1600000000, 0);
    ASSERT_EQ(find({roms()}, RomSelection::Unseen).size(), 4u);
    // A rename keeps size and modification time, so the new path alone makes the file unseen.
    std::filesystem::rename(roms("c.nes"), roms("b/c.nes"));
    EXPECT_EQ(find({roms()}, RomSelection::Unseen).size(), 5u);
}

TEST_F(FindRomFiles, LeavesOutFilesWhoseNamesAreNotUtf8WithOneLogLine) {
    write_file(roms("bad\xff.nes"), "x");
    write_file(roms("folder \xfe/a.gb"), "x");
    write_file(roms("folder \xfe/b.gb"), "x");
    const LogMark mark;
    // The files are not offered, so that read_rom is never asked for a path that cannot lead
    // back to them, and the progress counts only what is offered.
    EXPECT_EQ(paths_of(find({roms()}, RomSelection::All)),
              (std::vector<std::string>{roms("Zelda.sfc"), roms("aladdin.md"), roms("b/x.gb"),
                                        roms("c.nes"), roms("limit.gba")}));
    // The folder with the bad name is opened and counted, which makes three, though neither of its
    // files is offered.
    EXPECT_EQ(m_progress.events, (std::vector<ScanProgress>{{3, 5, true}}));
    EXPECT_EQ(mark.messages_since(), (std::vector<std::string>{
                                         "2 file(s) over 512 MB left out (not ROMs the page plays)",
                                         "3 file(s) left out: their names are not UTF-8",
                                         "looked through 3 folder(s), 5 ROM file(s)",
                                     }));
}

TEST_F(FindRomFiles, WithNoFoldersSendsOneFinalEvent) {
    const LogMark mark;
    EXPECT_TRUE(find({}, RomSelection::Unseen).empty());
    EXPECT_EQ(m_progress.events, (std::vector<ScanProgress>{{0, 0, true}}));
    EXPECT_EQ(mark.messages_since(),
              (std::vector<std::string>{"looked through 0 folder(s), 0 ROM file(s)"}));
}

TEST_F(FindRomFiles, ScanLooksThroughTheFoldersOfTheSettings) {
    // Folder b is looked through twice, once by itself and once below the ROM folder, and nothing
    // removes the repeats: x.gb is listed twice and b/over.n64 is counted twice among the large
    // files. The trailing slash must not show up doubled in the paths.
    m_state->settings.folders = {roms("b"), m_temp / "missing", roms() + "/"};
    const LogMark mark;
    const std::vector<RomFile> files =
        scan_rom_folders(*m_state, RomSelection::All, m_progress.sink());
    EXPECT_EQ(paths_of(files), (std::vector<std::string>{
                                   roms("b/x.gb"),
                                   roms("Zelda.sfc"),
                                   roms("aladdin.md"),
                                   roms("b/x.gb"),
                                   roms("c.nes"),
                                   roms("limit.gba"),
                               }));
    EXPECT_EQ(m_progress.events, (std::vector<ScanProgress>{{3, 6, true}}));
    const std::vector<std::string> messages = mark.messages_since();
    ASSERT_EQ(messages.size(), 4u);
    // This 3 counts the folders in the settings, the missing one included. The 3 in the closing
    // count is another sum: b, the ROM folder and b again.
    EXPECT_EQ(messages[0], "scan (all again) of 3 folder(s) started");
    EXPECT_EQ(messages[1], "3 file(s) over 512 MB left out (not ROMs the page plays)");
    EXPECT_EQ(messages[2], "looked through 3 folder(s), 6 ROM file(s)");
    EXPECT_TRUE(is_found_line(messages[3], "scan found 6 ROM file(s) to read in ")) << messages[3];
}

TEST_F(FindRomFiles, ScanOfNoFoldersLogsItsThreeLines) {
    const LogMark mark;
    EXPECT_TRUE(scan_rom_folders(*m_state, RomSelection::Unseen, m_progress.sink()).empty());
    EXPECT_EQ(m_progress.events, (std::vector<ScanProgress>{{0, 0, true}}));
    const std::vector<std::string> messages = mark.messages_since();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "scan of 0 folder(s) started");
    EXPECT_EQ(messages[1], "looked through 0 folder(s), 0 ROM file(s)");
    EXPECT_TRUE(is_found_line(messages[2], "scan found 0 ROM file(s) to read in ")) << messages[2];
}

}  // namespace
}  // namespace cartola
