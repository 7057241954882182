/*
 * Checks the commands that write a page's message to the log, set one switch and remove a folder.
 * The two that change settings work on a state over a temporary data folder, and the tests look at
 * both sides of a change: the settings in memory and settings.json on disk.
 */
#include "commands/small_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/log_mark.h"
#include "support/state_maker.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola::testing {
namespace {

// The limit counts characters, not bytes: 2000 four-byte characters are 8000 bytes and stay whole,
// and just the "tail" is cut. The prefix is not counted, and an empty message still gives a line.
TEST(PageLog, KeepsTheFirst2000CodePoints) {
    const std::string astral = "\xF0\x9F\x8E\xB5";  // one character, four bytes
    struct Case {
        const char* name;
        std::string message;
        std::string logged;
    };
    std::string two_thousand_astral;
    for (int i = 0; i < 2000; ++i) {
        two_thousand_astral += astral;
    }
    const Case cases[] = {
        {"empty", "", "page: "},
        {"short", "hello world", "page: hello world"},
        {"2001 ASCII", std::string(2001, 'x'), "page: " + std::string(2000, 'x')},
        {"exactly 2000", std::string(2000, 'y'), "page: " + std::string(2000, 'y')},
        {"outside the BMP", two_thousand_astral + "tail", "page: " + two_thousand_astral},
    };
    for (const auto& c : cases) {
        LogMark mark;
        page_log(c.message);
        EXPECT_EQ(mark.messages_since(), std::vector<std::string>{c.logged}) << c.name;
    }
}

TEST(SetOption, ChangesOnlyItsSwitchAndSavesEvenWithTheSameValue) {
    TempFolder data;
    auto state = make_state(data.text(), {"/roms"});
    ASSERT_TRUE(set_option(*state, "watch", true));
    // The file is compared as a whole, so the order of the keys, the indent and the absence of a
    // final newline are fixed here too.
    EXPECT_EQ(read_text(data / "settings.json"),
              "{\n  \"folders\": [\n    \"/roms\"\n  ],\n  \"watch\": true,\n  \"mediaKeys\": "
              "true,\n  \"updateCheck\": true\n}");
    ASSERT_TRUE(set_option(*state, "mediaKeys", false));
    ASSERT_TRUE(set_option(*state, "updateCheck", false));
    EXPECT_TRUE(state->settings.watch);
    EXPECT_FALSE(state->settings.media_keys);
    EXPECT_FALSE(state->settings.update_check);
    EXPECT_EQ(read_text(data / "settings.json"),
              "{\n  \"folders\": [\n    \"/roms\"\n  ],\n  \"watch\": true,\n  \"mediaKeys\": "
              "false,\n  \"updateCheck\": false\n}");
}

TEST(SetOption, UnknownKeysChangeAndSaveNothing) {
    TempFolder data;
    auto state = make_state(data.text());
    // Near misses: wrong case, the field's C++ name, a setting that is no switch, nothing, and a
    // trailing space. Keys must match exactly.
    for (const char* key : {"Watch", "media_keys", "folders", "", "watch "}) {
        const auto refused = set_option(*state, key, false);
        ASSERT_FALSE(refused) << key;
        EXPECT_EQ(refused.error().text, std::string("no option ") + key);
    }
    EXPECT_EQ(state->settings, Settings{});
    EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
}

TEST(SetOption, AFailedSaveKeepsTheNewValueInMemory) {
    TempFolder data;
    // This folder is never created, so the save has nowhere to write. The value is changed before
    // the save and not rolled back when that fails, so an error does not mean that the old value
    // still holds.
    auto state = make_state(data / "missing-folder");
    const auto refused = set_option(*state, "watch", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "No such file or directory");
    EXPECT_FALSE(state->settings.watch);
}

TEST(RemoveFolder, RemovesEveryExactMatchAndSavesAlways) {
    TempFolder data;
    // Paths are compared byte for byte: both "/a" entries go, while "/A" and "/a/" stay.
    auto state = make_state(data.text(), {"/a", "/b", "/a", "/A", "/a/"});
    ASSERT_TRUE(remove_folder(*state, "/a"));
    EXPECT_EQ(state->settings.folders, (std::vector<std::string>{"/b", "/A", "/a/"}));

    // With the file deleted first, its presence at the end proves that a call which removed
    // nothing saved all the same.
    std::remove((data / "settings.json").c_str());
    ASSERT_TRUE(remove_folder(*state, "/not-listed"));
    EXPECT_EQ(state->settings.folders, (std::vector<std::string>{"/b", "/A", "/a/"}));
    EXPECT_TRUE(std::filesystem::exists(data / "settings.json"));
}

}  // namespace
}  // namespace cartola::testing
