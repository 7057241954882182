/*
 * Checks how a ROM file is handed to the page: open_rom_for_page decides whether a path may be
 * read and gives an open descriptor with size and time, and finish_rom_read then takes the outcome
 * of the read. Only a read that succeeded enters the seen list of the State. The tests follow both
 * steps through their answers, the descriptor's bytes, the seen list and the log, using a LogMark
 * set just before the call to pick out its messages.
 */
#include "commands/read_rom.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
using testing::make_fifo;
using testing::make_folder;
using testing::make_link;
using testing::make_sparse_file;
using testing::make_state;
using testing::read_all;
using testing::set_modified;
using testing::TempFolder;
using testing::write_file;

// Gives each test a fresh tree in which only "roms" is a ROM folder that exists. "roms2" and
// "outside" lie next to it, with links leading both out of the ROM folder and into it.
class ReadRom : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(roms("game.nes"), "NES bytes");
        write_file(roms("sub/deeper/tiny.gb"), "GB");
        write_file(roms("empty.md"), "");
        write_file(m_temp / "roms2/near.nes", "near");
        write_file(m_temp / "outside/secret.nes", "secret");
        make_link(m_temp / "outside/secret.nes", roms("out.nes"));
        make_link(m_temp / "outside", roms("out-folder"));
        make_link(roms("game.nes"), m_temp / "outside/in.nes");
        make_fifo(roms("pipe.nes"));
        make_sparse_file(roms("limit.gba"), kRomSizeLimit);
        make_sparse_file(roms("over.gba"), kRomSizeLimit + 1);
        make_folder(m_temp / "data");
        // The first ROM folder does not exist, so each file opened with these settings also shows
        // that a missing folder does not hide the ones after it.
        m_state = make_state(m_temp / "data", {m_temp / "gone", roms()});
    }

    std::string roms(std::string_view below = {}) const {
        return below.empty() ? m_temp / "roms" : m_temp / ("roms/" + std::string(below));
    }

    // read_rom from start to end, the page's process reporting `read` as the read's outcome.
    Result<> read_rom(const std::string& path, Result<> read = {}) {
        Result<OpenedRom> opened = open_rom_for_page(*m_state, path);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        // The entry is built from the size and time found at opening, not from a second look at
        // the path, and is filed under the path text as given.
        return finish_rom_read(*m_state, path, SeenEntry{opened->size, opened->modified},
                               std::move(read));
    }

    TempFolder m_temp;
    std::unique_ptr<State> m_state;
};

TEST_F(ReadRom, HandsOutFilesInsideTheRomFolders) {
    struct Case {
        std::string path;
        std::string bytes;
    };
    const Case cases[] = {
        {roms("game.nes"), "NES bytes"},
        {roms("sub/deeper/tiny.gb"), "GB"},
        {roms("empty.md"), ""},
        {roms("sub/../game.nes"), "NES bytes"},
        // A link from outside that leads into a ROM folder.
        {m_temp / "outside/in.nes", "NES bytes"},
    };
    for (const Case& c : cases) {
        const LogMark mark;
        Result<OpenedRom> opened = open_rom_for_page(*m_state, c.path);
        ASSERT_TRUE(opened) << c.path << ": " << opened.error().text;
        EXPECT_EQ(opened->size, c.bytes.size()) << c.path;
        EXPECT_EQ(read_all(opened->file.get()), c.bytes) << c.path;
        // An opening that succeeds leaves no log line.
        EXPECT_TRUE(mark.messages_since().empty()) << c.path;
    }
}

TEST_F(ReadRom, RefusesWhatItMustNotOrCannotRead) {
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> folders;
        std::string error;
    };
    // A missing file gets the same text as one outside the ROM folders, so the answer does not
    // tell the two apart.
    const std::string refused = "not in one of your ROM folders";
    const Case cases[] = {
        {"no ROM folders", roms("game.nes"), {}, refused},
        {"a folder whose name only begins like a ROM folder's",
         m_temp / "roms2/near.nes",
         {roms()},
         refused},
        {"a link out of a ROM folder", roms("out.nes"), {roms()}, refused},
        {"a path through a linked folder out", roms("out-folder/secret.nes"), {roms()}, refused},
        {"a missing file", roms("missing.nes"), {roms()}, refused},
        {"a path with a NUL", roms("game.nes") + std::string("\0.txt", 5), {roms()}, refused},
        {"an empty path", "", {roms()}, refused},
        {"only missing ROM folders", roms("game.nes"), {m_temp / "gone"}, refused},
        {"a folder", roms("sub"), {roms()}, "Is a directory"},
        {"the ROM folder itself", roms(), {roms()}, "Is a directory"},
        {"a FIFO", roms("pipe.nes"), {roms()}, "not a regular file"},
        {"a file over 512 MiB", roms("over.gba"), {roms()}, "larger than 512 MB"},
    };
    for (const Case& c : cases) {
        // Replaces the folders set up by the fixture, so each case depends on its own list alone.
        m_state->settings.folders = c.folders;
        const LogMark mark;
        const Result<OpenedRom> opened = open_rom_for_page(*m_state, c.path);
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error().text, c.error) << c.what;
        // A refusal is logged with the path only, while a file that lies inside a ROM folder but
        // cannot be read is logged with the path and the reason.
        const std::string line = c.error == refused ? "read refused, not in a ROM folder: " + c.path
                                                    : "read failed: " + c.path + ": " + c.error;
        EXPECT_EQ(mark.messages_since(), std::vector<std::string>{line}) << c.what;
        EXPECT_EQ(m_state->seen.size(), 0u) << c.what;
        EXPECT_FALSE(m_state->seen_changed) << c.what;
    }
}

TEST_F(ReadRom, AcceptsAFileOfExactlyTheSizeLimit) {
    const Result<OpenedRom> opened = open_rom_for_page(*m_state, roms("limit.gba"));
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(opened->size, kRomSizeLimit);
    // The descriptor must still stand at the start, because whoever reads it goes on from its
    // current position and would otherwise miss the first bytes.
    EXPECT_EQ(::lseek(opened->file.get(), 0, SEEK_CUR), 0);
}

TEST_F(ReadRom, KeepsTheCheckedFileWhenThePathChangesAfterwards) {
    Result<OpenedRom> opened = open_rom_for_page(*m_state, roms("game.nes"));
    ASSERT_TRUE(opened);
    // The open descriptor keeps the old file alive after its name is removed, so its bytes can
    // still be read. Opening the path a second time would follow the new link to the file outside.
    std::filesystem::remove(roms("game.nes"));
    make_link(m_temp / "outside/secret.nes", roms("game.nes"));
    EXPECT_EQ(read_all(opened->file.get()), "NES bytes");
}

TEST_F(ReadRom, RecordsEachPathTextInTheSeenListOnceTheReadIsWhole) {
    // The fraction is cut off, not rounded: 1700000000.9 is recorded as 1700000000. The time five
    // seconds before 1970 on the next line is recorded as 0, as the entry holds an unsigned
    // number.
    set_modified(roms("game.nes"), 1700000000, 900000000);
    set_modified(roms("sub/deeper/tiny.gb"), -5, 0);
    // The check alone, before the page's process has read the file, records nothing.
    ASSERT_TRUE(open_rom_for_page(*m_state, roms("game.nes")));
    EXPECT_EQ(m_state->seen.size(), 0u);
    EXPECT_FALSE(m_state->seen_changed);

    ASSERT_TRUE(read_rom(roms("game.nes")));
    EXPECT_TRUE(m_state->seen_changed);
    EXPECT_EQ(m_state->seen.find(roms("game.nes")), (SeenEntry{9, 1700000000}));

    // The same file by another path text is another entry.
    ASSERT_TRUE(read_rom(roms("sub/../game.nes")));
    EXPECT_EQ(m_state->seen.find(roms("sub/../game.nes")), (SeenEntry{9, 1700000000}));
    EXPECT_EQ(m_state->seen.size(), 2u);

    ASSERT_TRUE(read_rom(roms("sub/deeper/tiny.gb")));
    EXPECT_EQ(m_state->seen.find(roms("sub/deeper/tiny.gb")), (SeenEntry{2, 0}));

    // Reading a file again replaces its entry.
    write_file(roms("game.nes"), "NES bytes, longer");
    ASSERT_TRUE(read_rom(roms("game.nes")));
    // "NES bytes, longer" has 17 bytes where the old text had 9. The count stays at three: two
    // path texts for game.nes and one for tiny.gb.
    EXPECT_EQ(m_state->seen.find(roms("game.nes"))->size, 17u);
    EXPECT_EQ(m_state->seen.size(), 3u);
}

TEST_F(ReadRom, AFailedReadIsLoggedAndRecordsNothing) {
    struct Case {
        const char* what;
        std::string path;
        std::string failure;
        std::string line;
    };
    const Case cases[] = {
        {"a file that changed", roms("game.nes"), "the file changed while it was read",
         "read failed: " + roms("game.nes") + ": the file changed while it was read"},
        // A text from the page's process cannot start a log line of its own.
        {"a text with a line break", roms("game.nes"), "Input/output error\n12:00:00 UTC  forged",
         "read failed: " + roms("game.nes") + ": Input/output error\\n12:00:00 UTC  forged"},
    };
    for (const Case& c : cases) {
        const LogMark mark;
        // The opening succeeds here, and the failure is passed in as the outcome of the read that
        // follows it.
        const Result<> answer = read_rom(c.path, fail(c.failure));
        ASSERT_FALSE(answer) << c.what;
        // The caller gets the text unchanged, line break included; only the log line has it
        // escaped.
        EXPECT_EQ(answer.error().text, c.failure) << c.what;
        EXPECT_EQ(mark.messages_since(), std::vector<std::string>{c.line}) << c.what;
        EXPECT_EQ(m_state->seen.size(), 0u) << c.what;
        EXPECT_FALSE(m_state->seen_changed) << c.what;
    }
}

TEST_F(ReadRom, LogsEveryTwoHundredFiftiethEntry) {
    // One entry short of 250, so that the next new path completes the number. The paths need not
    // exist, as the log line depends only on how many entries there are.
    for (int i = 0; i < 249; ++i) {
        m_state->seen.put("/earlier/" + std::to_string(i) + ".nes", SeenEntry{1, 1});
    }
    write_file(roms("big.sfc"), std::string(5000, 'x'));
    // Sizes are given in whole units of 1024 bytes, rounded down: 5000 / 1024 is 4.88, shown as 4
    // KB.
    const std::string line = "250 ROM files read so far (now " + roms("big.sfc") + ", 4 KB)";

    // A failed read does not count.
    LogMark mark;
    ASSERT_FALSE(read_rom(roms("big.sfc"), fail("the file changed while it was read")));
    EXPECT_EQ(m_state->seen.size(), 249u);

    // A new mark leaves out the line that the failed read above has logged.
    mark = LogMark();
    ASSERT_TRUE(read_rom(roms("big.sfc")));
    EXPECT_EQ(mark.messages_since(), std::vector<std::string>{line});

    // Read again, the file leaves the count at 250 and the line comes again.
    mark = LogMark();
    ASSERT_TRUE(read_rom(roms("big.sfc")));
    EXPECT_EQ(mark.messages_since(), std::vector<std::string>{line});

    mark = LogMark();
    // A path not yet in the list makes 251 entries, which is not a multiple of 250, so nothing is
    // logged.
    ASSERT_TRUE(read_rom(roms("game.nes")));
    EXPECT_TRUE(mark.messages_since().empty());
    EXPECT_EQ(m_state->seen.size(), 251u);
}

TEST_F(ReadRom, APathFromThePageCannotFloodOrForgeTheLog) {
    const std::string prefix = "read refused, not in a ROM folder: ";
    {
        const LogMark mark;
        ASSERT_FALSE(open_rom_for_page(*m_state, roms(std::string(10 * 1024 * 1024, 'a'))));
        const std::vector<std::string> lines = mark.messages_since();
        ASSERT_EQ(lines.size(), 1u);
        // The path is cut to 2000 bytes, not counting the prefix: the ROM folder's text, one
        // slash, and as many letters as fill the rest.
        EXPECT_EQ(lines[0], prefix + roms(std::string(2000 - roms().size() - 1, 'a')));
    }
    {
        const LogMark mark;
        // The line feed and the carriage return must both come out as visible escapes, so that the
        // text after them stays within the same message.
        ASSERT_FALSE(open_rom_for_page(*m_state, roms("missing.nes\nCRASH: forged\r")));
        EXPECT_EQ(mark.messages_since(),
                  std::vector<std::string>{prefix + roms("missing.nes\\nCRASH: forged\\r")});
    }
}

}  // namespace
}  // namespace cartola
