/*
 * Covers the settings record and its file settings.json: how it is written, what the reader
 * accepts, and how loading and saving behave when something is in the way. Reading is all or
 * nothing: a text with one bad value gives no record, and load_settings then falls back to the
 * defaults. Saving writes the record in memory through settings.tmp and a rename, and reports a
 * failure to the caller. Threads that change the record do so under settings_lock and save after
 * letting go of it.
 */
#include "startup/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "support/state_maker.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola {
namespace {

using testing::make_state;
using testing::read_text;
using testing::TempFolder;
using testing::write_file;

// Gives a record that differs from the defaults in its folders only; tests that need a switch
// turned off set it afterwards.
Settings with_folders(std::vector<std::string> folders) {
    Settings settings;
    settings.folders = std::move(folders);
    return settings;
}

TEST(SettingsFile, IsPrettyPrintedByteForByte) {
    struct Case {
        const char* name;
        Settings settings;
        std::string_view text;
    };
    Settings switches_off;
    switches_off.watch = false;
    switches_off.media_keys = false;
    switches_off.update_check = false;
    // The text is checked in both directions, so what is written must also read back as the same
    // record. An empty list stays on one line while a filled one has a line per folder, and the
    // text ends at the brace without a line feed. Non-ASCII letters are written as they are;
    // control characters are escaped.
    const Case cases[] = {
        {"defaults", Settings{},
         "{\n  \"folders\": [],\n  \"watch\": true,\n  \"mediaKeys\": true,\n"
         "  \"updateCheck\": true\n}"},
        {"switches off", switches_off,
         "{\n  \"folders\": [],\n  \"watch\": false,\n  \"mediaKeys\": false,\n"
         "  \"updateCheck\": false\n}"},
        {"one folder", with_folders({"/media/roms"}),
         "{\n  \"folders\": [\n    \"/media/roms\"\n  ],\n  \"watch\": true,\n"
         "  \"mediaKeys\": true,\n  \"updateCheck\": true\n}"},
        {"escapes and non-ASCII",
         with_folders({"D:\\ROMs", "say \"hi\"", "tab\there\x01",
                       "/M\xC3\xBAsica/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
                       "/roms/\xEF\xBF\xBD"}),
         "{\n  \"folders\": [\n    \"D:\\\\ROMs\",\n    \"say \\\"hi\\\"\",\n"
         "    \"tab\\there\\u0001\",\n    "
         "\"/M\xC3\xBAsica/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\",\n"
         "    \"/roms/\xEF\xBF\xBD\"\n  ],\n  \"watch\": true,\n  \"mediaKeys\": true,\n"
         "  \"updateCheck\": true\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialise_settings(c.settings), c.text);
        EXPECT_EQ(parse_settings(c.text), c.settings);
    }
}

TEST(SettingsReader, IsStrict) {
    // These three are the records expected for accepted texts that differ from the defaults. Keys
    // that a text leaves out keep their default, so {"watch":false} turns off that one switch and
    // leaves the rest on.
    Settings watch_off;
    watch_off.watch = false;
    Settings array_form = with_folders({"/a"});
    array_form.watch = false;
    Settings all_four = with_folders({"/a", "/a"});
    all_four.media_keys = false;
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<Settings> expected;
    };
    // Unknown keys are skipped, even when repeated or holding numbers too large for a double, but
    // their values must still be well-formed JSON. Known keys are stricter: given twice, or with a
    // value of another type, null included, they reject the whole text. The array form lists
    // folders, watch, media keys and update check in that order and may stop early, so
    // [["/a"],false] sets the first two.
    const Case cases[] = {
        {"empty object", "{}", Settings{}},
        {"whitespace around", " \n\t{ }\r\n ", Settings{}},
        {"only watch", R"({"watch":false})", watch_off},
        {"unknown key with a nested value",
         R"({"theme":{"a":[1,{"b":null,"watch":"x"}],"c":-1.5e3},"watch":false})", watch_off},
        {"unknown key given twice", R"({"x":1,"x":[true],"watch":false})", watch_off},
        {"unknown key with a number too large for a double", R"({"x":1e400,"watch":false})",
         watch_off},
        {"unknown key with a tiny number and a huge fraction",
         R"({"x":[1e-400,-1.5e400],"watch":false})", watch_off},
        {"unknown key with huge numbers inside",
         R"({"x":[-1e99999,{"y":123456789012345678901234567890e999}],"watch":false})", watch_off},
        {"huge numbers inside a folder text", R"({"folders":["\"1e400","-1e999"]})",
         with_folders({"\"1e400", "-1e999"})},
        {"unknown key with a malformed number", R"({"x":1e,"watch":false})", std::nullopt},
        {"unknown key with a bare word", R"({"x":tru,"watch":false})", std::nullopt},
        {"duplicate folders kept", R"({"folders":["/a","/a"],"mediaKeys":false})", all_four},
        {"escaped folder", R"({"folders":["D:\\ROMs\u00e9"]})", with_folders({"D:\\ROMs\xC3\xA9"})},
        {"array form", R"([["/a"],false])", array_form},
        {"empty array form", "[]", Settings{}},
        {"array form with all four", R"([[],true,true,true])", Settings{}},
        {"duplicate switch", R"({"watch":false,"watch":false})", std::nullopt},
        {"duplicate folders key", R"({"folders":[],"folders":[]})", std::nullopt},
        {"switch as text", R"({"folders":["/a"],"watch":"no"})", std::nullopt},
        {"switch as number", R"({"watch":0})", std::nullopt},
        {"switch as null", R"({"updateCheck":null})", std::nullopt},
        {"folders not a list", R"({"folders":"/a"})", std::nullopt},
        {"folders an object", R"({"folders":{}})", std::nullopt},
        {"folder not a text", R"({"folders":["/a",1]})", std::nullopt},
        {"folder a list", R"({"folders":[["/a"]]})", std::nullopt},
        {"trailing text", R"({"watch":false} x)", std::nullopt},
        {"trailing NUL", std::string_view("{\"watch\":false}\0", 16), std::nullopt},
        {"NUL then text", std::string_view("{} \0 x", 6), std::nullopt},
        {"NUL before the record", std::string_view("\0{}", 3), std::nullopt},
        {"byte order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"second value", "{}{}", std::nullopt},
        {"trailing comma", R"({"watch":false,})", std::nullopt},
        {"unclosed", R"({"watch":false)", std::nullopt},
        {"comment", "/* settings */ {}", std::nullopt},
        {"array form too long", R"([[],true,true,true,true])", std::nullopt},
        {"array form wrong type", R"([true])", std::nullopt},
        {"bare value", "true", std::nullopt},
        {"null", "null", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid UTF-8", "{\"folders\":[\"\xC3\"]}", std::nullopt},
        {"lone surrogate", R"({"folders":["\ud800"]})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares optionals, so a rejected text and a text that gives the default record count as
        // different results.
        EXPECT_EQ(parse_settings(c.text), c.expected);
    }
}

TEST(SettingsLoad, FallsBackToTheDefaultsAsAWhole) {
    TempFolder data;
    // A missing file is the normal case on a first start and gives the defaults.
    EXPECT_EQ(load_settings(data.path()), Settings{});
    // One bad value drops the folders that did parse too, and the file stays as it was.
    const std::string broken = R"({"folders":["/roms"],"watch":"yes"})";
    write_file(data / "settings.json", broken);
    EXPECT_EQ(load_settings(data.path()), Settings{});
    // Loading only reads. The broken text stays on disk, where a user can still correct it by
    // hand.
    EXPECT_EQ(read_text(data / "settings.json"), broken);
    write_file(data / "settings.json", R"({"folders":["/roms"],"watch":false,"extra":1})");
    Settings expected = with_folders({"/roms"});
    expected.watch = false;
    EXPECT_EQ(load_settings(data.path()), expected);

    // A fresh folder for each kind, since the thing made at this path can't simply be overwritten
    // by the next one.
    for (const auto& kind : testing::kNotRegularFiles) {
        SCOPED_TRACE(kind.name);
        TempFolder unreadable;
        kind.make(unreadable / "settings.json");
        EXPECT_EQ(load_settings(unreadable.path()), Settings{});
    }
}

TEST(SettingsSave, WritesTheRecordInMemoryOverWhateverWasThere) {
    TempFolder data;
    // The unknown "theme" key is in the file but not in the record, so it is gone after the save.
    // The old folder survives because it was loaded into the record first, not because the save
    // merges the two.
    write_file(data / "settings.json", R"({"folders":["/old"],"theme":"dark"})");
    auto state = make_state(data.path());
    state->settings = load_settings(data.path());
    state->settings.folders.push_back("C:\\new");
    ASSERT_TRUE(save_settings(*state));
    EXPECT_EQ(read_text(data / "settings.json"),
              "{\n  \"folders\": [\n    \"/old\",\n    \"C:\\\\new\"\n  ],\n  \"watch\": true,\n"
              "  \"mediaKeys\": true,\n  \"updateCheck\": true\n}");
    // The temporary file has become settings.json through the rename, so nothing may be left under
    // its own name.
    EXPECT_FALSE(std::filesystem::exists(data / "settings.tmp"));
    EXPECT_EQ(load_settings(data.path()), state->settings);
}

TEST(SettingsSave, ATemporaryFileLeftAsALinkOrFifoIsReplacedNotFollowed) {
    TempFolder outside;
    // Lies outside the data folder and is what the link points to; a save that wrote through the
    // link would overwrite this text.
    write_file(outside / "letter.txt", "the user's letter");
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        TempFolder data;
        if (fifo) {
            // Opening a FIFO for writing waits until someone reads from it. Nobody does here, so a
            // save that opened it as it is would hang or fail.
            ASSERT_EQ(::mkfifo((data / "settings.tmp").c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink(outside / "letter.txt", data / "settings.tmp");
        }
        auto state = make_state(data.path());
        state->settings.watch = false;
        ASSERT_TRUE(save_settings(*state));
        EXPECT_EQ(read_text(outside / "letter.txt"), "the user's letter");
        // symlink_status looks at the entry itself. A check that follows links would also pass if
        // the link had been renamed into place, as its target is a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(
            std::filesystem::symlink_status(data / "settings.json")));
        EXPECT_EQ(load_settings(data.path()), state->settings);
    }
}

TEST(SettingsSave, GivesTheFailureAndKeepsTheRecord) {
    TempFolder root;
    // The data folder doesn't exist, and the save must not create it: the expected error is the
    // one for a missing path.
    auto missing = make_state(root / "missing");
    missing->settings.watch = false;
    const auto no_folder = save_settings(*missing);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().text, "No such file or directory");
    // A failed save doesn't roll back the change. The new value goes on applying in memory and a
    // later save can still write it.
    EXPECT_FALSE(missing->settings.watch);

    // A folder where the file should be: the temporary file is written, the rename fails
    // and leaves it behind.
    std::filesystem::create_directories(root / "data" / "settings.json" / "x");
    auto blocked = make_state(root / "data");
    const auto in_the_way = save_settings(*blocked);
    ASSERT_FALSE(in_the_way);
    // Only asks for some text, as the exact wording isn't the point of this case.
    EXPECT_FALSE(in_the_way.error().text.empty());
    EXPECT_TRUE(std::filesystem::exists(root / "data" / "settings.tmp"));
}

TEST(SettingsSave, ConcurrentSavesLeaveAWholeFileWithTheLastRecord) {
    TempFolder data;
    auto state = make_state(data.path());
    constexpr int kThreads = 6;
    constexpr int kChangesEach = 15;
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        while (!done) {
            const auto text = read_whole_file(data / "settings.json");
            // No file exists before the first save, so a missing text is skipped. A text that is
            // there but doesn't parse would mean that a reader can see a half-written file.
            if (text && !parse_settings(*text)) {
                ++broken;
            }
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int n = 0; n < kChangesEach; ++n) {
                {
                    // Both fields change under one lock, so a save can't catch the new folder
                    // together with the old switch. The block ends before save_settings is called,
                    // which leaves the lock free during the call.
                    std::lock_guard guard(state->settings_lock);
                    state->settings.folders.push_back("/roms/" + std::to_string(t) + "/" +
                                                      std::to_string(n));
                    state->settings.media_keys = !state->settings.media_keys;
                }
                // Counted instead of asserted, because an ASSERT inside the lambda would only
                // return from this thread's function and let the others run on.
                if (!save_settings(*state)) {
                    ++failed;
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Set after the writers are joined, so the reader watches the file for as long as saves are
    // running.
    done = true;
    reader.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(broken, 0);
    // Whichever save came last, it wrote the record as the last change left it.
    EXPECT_EQ(load_settings(data.path()), state->settings);
    // 6 * 15 = 90 folders: a change made without the lock could be lost, and this count would then
    // be too low.
    EXPECT_EQ(state->settings.folders.size(), size_t{kThreads * kChangesEach});
}

}  // namespace
}  // namespace cartola
