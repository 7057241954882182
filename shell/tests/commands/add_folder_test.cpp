/*
 * Calls add_rom_folder on a state with temporary folders and checks the answer, settings.json, the
 * watcher, the progress events and the log. The folder goes into the settings in memory, the
 * settings are saved, and after a successful save the folder is watched and scanned. A failed save
 * ends the call before those last steps.
 */
#include "commands/add_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "startup/state.h"
#include "support/log_mark.h"
#include "support/state_maker.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola::testing {
namespace {

struct Progress {
    std::vector<ScanProgress> events;
    // The sink holds a pointer to this object, so the Progress must outlive each call of the sink.
    ScanProgressSink sink() {
        return [this](const ScanProgress& progress) { events.push_back(progress); };
    }
};

TEST(AddFolder, AppendsSavesWatchesAndAnswersTheFolderFilesAndInfoInKeyOrder) {
    TempFolder data;
    TempFolder roms;
    write_file(roms / "b.sfc", "bb");
    write_file(roms / "sub" / "a.gb", "a");
    write_file(roms / "readme.txt", "no");
    auto state = make_state(data.path(), {"/first"});
    LogMark mark;
    Progress progress;

    const auto answer = add_rom_folder(*state, roms.text(), progress.sink());
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(state->settings.folders, (std::vector<std::string>{"/first", roms.text()}));
    EXPECT_NE(read_text(data / "settings.json").find("\"" + roms.text() + "\""), std::string::npos);
    EXPECT_NE(state->watcher, nullptr);
    ASSERT_FALSE(progress.events.empty());
    EXPECT_TRUE(progress.events.back().done);

    // The info part is taken from the answer itself, so the comparison fixes the files and the
    // order of the keys, but not what info contains.
    const std::string info = answer->at("info").dump();
    EXPECT_EQ(answer->dump(), R"({"files":[{"name":"b.sfc","path":")" + roms.text() +
                                  R"(/b.sfc","size":2},{"name":"a.gb","path":")" + roms.text() +
                                  R"(/sub/a.gb","size":1}],"info":)" + info + "}");
    EXPECT_EQ(answer->at("info").at("folders"), nlohmann::json({"/first", roms.text()}));
    const auto lines = mark.messages_since();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "folder added: " + roms.text());
}

TEST(AddFolder, AFolderAlreadyListedIsLoggedAndLookedThroughAgainButNotAddedTwice) {
    TempFolder data;
    TempFolder roms;
    write_file(roms / "read.sfc", "r");
    write_file(roms / "unread.sfc", "u");
    auto state = make_state(data.path(), {roms.text()});
    {
        // The modification time is read from disk so that the entry matches the file as it stands.
        // read.sfc then counts as seen, and only unread.sfc is returned.
        struct stat st;
        ASSERT_EQ(::stat((roms / "read.sfc").c_str(), &st), 0);
        state->seen.put((roms / "read.sfc").string(),
                        SeenEntry{1, static_cast<uint64_t>(st.st_mtim.tv_sec)});
    }
    LogMark mark;
    Progress progress;
    const auto answer = add_rom_folder(*state, roms.text(), progress.sink());
    ASSERT_TRUE(answer);
    EXPECT_EQ(state->settings.folders, std::vector<std::string>{roms.text()});
    EXPECT_EQ(answer->at("files").size(), 1u);
    EXPECT_EQ(answer->at("files")[0].at("name"), "unread.sfc");
    EXPECT_EQ(mark.messages_since().front(), "folder added: " + roms.text());
    EXPECT_TRUE(std::filesystem::exists(data / "settings.json"));
}

TEST(AddFolder, AFailedSaveAnswersItsTextAndKeepsTheFolderInMemoryOnly) {
    TempFolder data;
    TempFolder roms;
    // The data folder "missing" is never created, so writing the settings fails with the system's
    // text for a path that does not exist.
    auto state = make_state(data / "missing", {});
    Progress progress;
    const auto answer = add_rom_folder(*state, roms.text(), progress.sink());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "No such file or directory");
    EXPECT_EQ(state->settings.folders, std::vector<std::string>{roms.text()});
    // Neither watched nor looked through.
    EXPECT_EQ(state->watcher, nullptr);
    EXPECT_TRUE(progress.events.empty());
}

TEST(AddFolder, AFolderTextWithALineBreakIsLoggedOnOneLine) {
    TempFolder data;
    TempFolder roms;
    // A line break is legal in a Linux folder name. The log must show it as a backslash and an
    // "n", or one entry would look like two.
    const std::string odd = roms.text() + "/two\nlines";
    std::filesystem::create_directories(odd);
    auto state = make_state(data.path());
    LogMark mark;
    // The temporary Progress lives until the whole expression has been evaluated, which is long
    // enough for a sink used during the call.
    ASSERT_TRUE(add_rom_folder(*state, odd, Progress().sink()));
    EXPECT_EQ(mark.messages_since().front(), "folder added: " + roms.text() + "/two\\nlines");
}

}  // namespace
}  // namespace cartola::testing
