/*
 * Covers the list of files already seen, which maps a path to a size and a modification time, from
 * the container in memory to seen.json on disk. A reader of a file puts its entry into state->seen
 * under seen_lock, sets seen_changed and calls save_seen_list, which writes only while that flag
 * is set. Loading goes the other way through parse_seen_list, which takes a text as a whole or not
 * at all. The tests also hold the list to independent copies, background loading and overlapping
 * saves.
 */
#include "startup/seen_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/json_text.h"
#include "startup/log.h"
#include "support/state_maker.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "test_support.h"

namespace cartola {
namespace {

using testing::make_state;
using testing::read_text;
using testing::run_in_child;
using testing::split_lines;
using testing::TempFolder;
using testing::write_file;

// Turns the list into a sorted map, so that two lists can be compared whatever order they are
// visited in. A plain map would hide a path that is visited twice, hence the check on emplace.
std::map<std::string, SeenEntry> as_map(const SeenList& seen) {
    std::map<std::string, SeenEntry> out;
    seen.for_each([&](std::string_view path, const SeenEntry& entry) {
        EXPECT_TRUE(out.emplace(std::string(path), entry).second) << "visited twice: " << path;
    });
    return out;
}

TEST(SeenList, KeepsOneEntryPerExactPath) {
    SeenList seen;
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(seen.find("D:\\ROMs\\a.sfc"));
    seen.put("D:\\ROMs\\a.sfc", {1024, 5});
    // Paths are compared byte by byte, so a different case makes a separate entry. The next put
    // repeats the first path and replaces its entry, and the empty path is an ordinary key, which
    // leaves 3 entries.
    seen.put("d:\\roms\\a.sfc", {1024, 5});
    seen.put("D:\\ROMs\\a.sfc", {2048, 6});
    seen.put("", {0, 0});
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.find("D:\\ROMs\\a.sfc"), (SeenEntry{2048, 6}));
    EXPECT_EQ(seen.find("d:\\roms\\a.sfc"), (SeenEntry{1024, 5}));
    EXPECT_EQ(seen.find(""), (SeenEntry{0, 0}));
    // A path that is only the beginning of a stored one must not be found.
    EXPECT_FALSE(seen.find("D:\\ROMs\\a.sf"));
}

TEST(SeenList, StaysCorrectAsItGrowsAndWhenCopied) {
    SeenList seen;
    constexpr uint64_t kCount = 50000;
    for (uint64_t i = 0; i < kCount; ++i) {
        // The two numbers differ from entry to entry, so an entry that gets mixed up while the
        // list grows shows later. Path 7, for example, holds 7 and 49993.
        seen.put("/roms/" + std::to_string(i) + ".nes", {i, kCount - i});
    }
    // A copy and its original share the stored paths; each must go on alone from here.
    auto copy = std::make_unique<SeenList>(seen);
    // Replaces an entry that both lists have, while the next line adds one. The copy therefore
    // grows by one, not two, and the original must keep its own numbers for path 7.
    copy->put("/roms/7.nes", {0, 0});
    copy->put("/roms/only-in-copy.nes", {2, 2});
    seen.put("/roms/only-in-original.nes", {1, 1});
    ASSERT_EQ(seen.size(), kCount + 1);
    ASSERT_EQ(copy->size(), kCount + 1);
    EXPECT_EQ(copy->find("/roms/7.nes"), (SeenEntry{0, 0}));
    EXPECT_EQ(copy->find("/roms/only-in-copy.nes"), (SeenEntry{2, 2}));
    EXPECT_FALSE(copy->find("/roms/only-in-original.nes"));
    EXPECT_FALSE(seen.find("/roms/only-in-copy.nes"));
    EXPECT_EQ(as_map(*copy).size(), kCount + 1);
    // Dropping the copy must not take away the paths that the original still uses. The entries
    // added next would be likely to reuse memory that was released too early, and the full check
    // after them would show it.
    copy.reset();
    for (uint64_t i = 0; i < 1000; ++i) {
        seen.put("/later/" + std::to_string(i), {i, i});
    }
    for (uint64_t i = 0; i < kCount; ++i) {
        const auto path = "/roms/" + std::to_string(i) + ".nes";
        ASSERT_EQ(seen.find(path), (SeenEntry{i, kCount - i})) << path;
    }
    EXPECT_EQ(seen.find("/roms/only-in-original.nes"), (SeenEntry{1, 1}));
    EXPECT_EQ(seen.find("/later/999"), (SeenEntry{999, 999}));
}

TEST(SeenList, ACopyAndItsOriginalGrowApartOnTwoThreads) {
    SeenList original;
    for (int i = 0; i < 1000; ++i) {
        original.put("/shared/" + std::to_string(i), {1, 1});
    }
    // From here the two lists are used on separate threads without a lock, so whatever they still
    // share must not be changed by a put into either of them.
    SeenList copy = original;
    constexpr uint64_t kEach = 100000;
    auto grow = [](SeenList& seen, std::string_view prefix) {
        for (uint64_t i = 0; i < kEach; ++i) {
            seen.put(std::string(prefix) + std::to_string(i), {i, i});
        }
    };
    // std::ref is needed because a thread copies its arguments; without it the lambda could not
    // bind its reference parameter to the list checked below.
    std::thread first(grow, std::ref(original), "/original/");
    std::thread second(grow, std::ref(copy), "/copy/");
    first.join();
    second.join();
    // The prefix belongs to the list it is paired with. The exact size shows that no path of the
    // other thread slipped in: 1000 shared entries and 100000 of its own.
    for (const auto& [seen, prefix] : {std::pair{&original, "/original/"}, {&copy, "/copy/"}}) {
        ASSERT_EQ(seen->size(), 1000 + kEach);
        for (uint64_t i = 0; i < kEach; ++i) {
            ASSERT_EQ(seen->find(prefix + std::to_string(i)), (SeenEntry{i, i})) << prefix << i;
        }
        EXPECT_EQ(seen->find("/shared/999"), (SeenEntry{1, 1}));
    }
}

TEST(SeenFile, IsCompactJsonWithStandardEscapes) {
    SeenList seen;
    EXPECT_EQ(serialise_seen_list(seen), "{}");
    // Holds a backslash, quotes, a line feed, a control character without a short escape, and
    // non-ASCII text that must stay as it is. The size is the largest 64-bit number, which a
    // reader going through double would round.
    seen.put("D:\\ROMs\\\"quoted\"\n\x1F/M\xC3\xBAsica.sfc", {18446744073709551615u, 0});
    // The full text is compared while there is one entry, so the check doesn't depend on the order
    // in which the list is visited.
    EXPECT_EQ(serialise_seen_list(seen),
              "{\"D:\\\\ROMs\\\\\\\"quoted\\\"\\n\\u001f/M\xC3\xBAsica.sfc\":"
              "[18446744073709551615,0]}");
    seen.put("/b", {1, 2});
    const std::string text = serialise_seen_list(seen);
    EXPECT_EQ(text.find_first_of(" \t\r"), std::string::npos);
    const auto parsed = parse_seen_list(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(as_map(*parsed), as_map(seen));
}

TEST(SeenFile, AWholeCollectionIsWrittenMemberByMember) {
    // Large enough to be written in several parts at once, with escapes spread over the list
    // and over the positions within a path (in its ASCII part, to keep it valid UTF-8).
    SeenList seen;
    const char specials[] = {'"', '\\', '\n', '\x01', '\x1F'};
    for (uint64_t i = 0; i < 200000; ++i) {
        std::string path = "/media/player/ROMs/Super Nintendo/Game number " + std::to_string(i) +
                           (i % 3 == 0 ? " M\xC3\xBAsica" : "") + ".sfc";
        // 201 paths get a special character. As 997 and 40 have no common factor, the positions 0
        // to 39 all come up; i = 997, for example, puts a line feed at position 37. The ASCII part
        // is 46 characters long, so no insertion lands inside the two-byte letter.
        if (i % 997 == 0) {
            path.insert(path.begin() + static_cast<long>(i % 40), specials[i % 5]);
        }
        seen.put(path, {i * 4096, 1700000000 + i});
    }
    // Builds the same text one member after the other, in the order of for_each, which the
    // serialiser must follow too. The comma after the last member is then overwritten by the
    // closing brace.
    std::string expected = "{";
    seen.for_each([&](std::string_view path, const SeenEntry& entry) {
        append_json_string(expected, path);
        expected += ":[" + std::to_string(entry.size) + "," + std::to_string(entry.modified) + "],";
    });
    expected.back() = '}';
    const std::string text = serialise_seen_list(seen);
    ASSERT_EQ(text.size(), expected.size());
    // Compared as a bool on purpose: EXPECT_EQ would print both texts, many megabytes each, when
    // they differ.
    EXPECT_TRUE(text == expected);
    const auto parsed = parse_seen_list(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(as_map(*parsed), as_map(seen));
}

TEST(SeenReader, IsStrict) {
    using Entries = std::map<std::string, SeenEntry>;
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<Entries> expected;
    };
    // A single fault rejects the whole text, even after entries that are valid. The numbers must
    // be plain 64-bit decimals without sign, fraction or exponent, and of two equal keys the last
    // one wins. Texts with a NUL need an explicit length, because a string_view made from a bare
    // literal ends at the first NUL.
    const Case cases[] = {
        {"empty object", "{}", Entries{}},
        {"one entry", R"({"/a.nes":[1,2]})", Entries{{"/a.nes", {1, 2}}}},
        {"whitespace anywhere", " {\n \"/a\" : [ 1 ,\t2 ] , \"/b\":[0,0]\r\n} \n",
         Entries{{"/a", {1, 2}}, {"/b", {0, 0}}}},
        {"escaped key", R"({"C:\\r\u00e9\"\n\/":[3,4]})", Entries{{"C:\\r\xC3\xA9\"\n/", {3, 4}}}},
        {"largest numbers", R"({"/a":[18446744073709551615,18446744073709551615]})",
         Entries{{"/a", {UINT64_MAX, UINT64_MAX}}}},
        {"last of two equal keys", R"({"/a":[1,1],"/a":[2,2]})", Entries{{"/a", {2, 2}}}},
        {"empty", "", std::nullopt},
        {"only whitespace", "  \n", std::nullopt},
        {"array", "[]", std::nullopt},
        {"one number", R"({"/a":[1]})", std::nullopt},
        {"three numbers", R"({"/a":[1,2,3]})", std::nullopt},
        {"empty pair", R"({"/a":[]})", std::nullopt},
        {"negative", R"({"/a":[-1,2]})", std::nullopt},
        {"negative zero", R"({"/a":[-0,2]})", std::nullopt},
        {"fraction", R"({"/a":[1.0,2]})", std::nullopt},
        {"exponent", R"({"/a":[1e3,2]})", std::nullopt},
        {"too large", R"({"/a":[18446744073709551616,2]})", std::nullopt},
        {"leading zero", R"({"/a":[01,2]})", std::nullopt},
        {"number with letters", R"({"/a":[12a,2]})", std::nullopt},
        {"text number", R"({"/a":["1",2]})", std::nullopt},
        {"null value", R"({"/a":null})", std::nullopt},
        {"object value", R"({"/a":{"size":1,"modified":2}})", std::nullopt},
        {"trailing text", R"({"/a":[1,2]} x)", std::nullopt},
        {"trailing NUL", std::string_view("{\"/a\":[1,2]}\0", 14), std::nullopt},
        {"NUL then text", std::string_view("{} \0 x", 6), std::nullopt},
        {"byte order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"number too large for a double", R"({"/a":[1e400,2]})", std::nullopt},
        {"second object", R"({"/a":[1,2]}{})", std::nullopt},
        {"trailing comma in object", R"({"/a":[1,2],})", std::nullopt},
        {"trailing comma in pair", R"({"/a":[1,2,]})", std::nullopt},
        {"missing comma", R"({"/a":[1,2] "/b":[1,2]})", std::nullopt},
        {"unclosed", R"({"/a":[1,2])", std::nullopt},
        {"wrong bracket", R"({"/a":[1,2}})", std::nullopt},
        {"bad escape", R"({"/\x":[1,2]})", std::nullopt},
        {"lone surrogate", R"({"/\ud800":[1,2]})", std::nullopt},
        {"invalid UTF-8", "{\"/\xC3\":[1,2]}", std::nullopt},
        {"broken after many entries", R"({"/a":[1,2],"/b":[3,4],"/c":[5,-6]})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_seen_list(c.text);
        // An accepted empty list and a rejected text are different results, so this is compared
        // first. It also makes sure that the expected value is there before it is read below.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(as_map(*parsed), *c.expected);
        }
    }
}

TEST(SeenLoad, GivesAnEmptyListForAMissingOrBrokenFile) {
    TempFolder data;
    EXPECT_TRUE(load_seen_list(data.path()).empty());
    // Cut off inside the second entry. The first one is complete, but it isn't kept either.
    write_file(data / "seen.json", R"({"/a":[1,2],"/b":[3,4)");
    EXPECT_TRUE(load_seen_list(data.path()).empty());
    write_file(data / "seen.json", R"({"/a":[1,2],"/b":[3,4]})");
    EXPECT_EQ(as_map(load_seen_list(data.path())),
              (std::map<std::string, SeenEntry>{{"/a", {1, 2}}, {"/b", {3, 4}}}));
    // Something that isn't a regular file at that path has to give an empty list as well, without
    // an error and without blocking.
    for (const auto& kind : testing::kNotRegularFiles) {
        SCOPED_TRACE(kind.name);
        TempFolder unreadable;
        kind.make(unreadable / "seen.json");
        EXPECT_TRUE(load_seen_list(unreadable.path()).empty());
    }
}

// The list loads on a thread of its own; whoever takes the seen lock meanwhile waits for the
// whole list instead of seeing an empty or partial one, and a read made then is kept.
TEST(SeenLoad, TheSeenLockWaitsForTheListLoadingInTheBackground) {
    TempFolder data;
    std::string text = "{";
    for (int i = 0; i < 300'000; ++i) {
        text += "\"/roms/game " + std::to_string(i) + ".sfc\":[" + std::to_string(i) + ",7],";
    }
    text += "\"/roms/last.sfc\":[1,2]}";
    write_file(data / "seen.json", text);
    auto state = make_state(data.path());
    load_seen_list_in_background(*state);
    {
        // Taken straight after the call that starts the loading, so the lock must already belong
        // to the loader when that call returns. Otherwise this guard could come first and find an
        // empty list.
        std::lock_guard guard(state->seen_lock);
        EXPECT_EQ(state->seen.size(), 300'001u);
        EXPECT_EQ(state->seen.find("/roms/last.sfc"), (SeenEntry{1, 2}));
        // Added to the loaded list, so the file saved below must hold 300000 + 1 + 1 entries. An
        // entry replaced by a late load would be missing there.
        state->seen.put("/roms/new.sfc", {3, 4});
    }
    state->seen_changed = true;
    save_seen_list(*state);
    const SeenList saved = load_seen_list(data.path());
    EXPECT_EQ(saved.size(), 300'002u);
    EXPECT_EQ(saved.find("/roms/new.sfc"), (SeenEntry{3, 4}));
}

TEST(SeenSave, WritesOnlyAfterAChange) {
    TempFolder data;
    auto state = make_state(data.path());
    // The flag isn't set yet, so no file may appear, not even one with an empty list.
    save_seen_list(*state);
    EXPECT_FALSE(std::filesystem::exists(data / "seen.json"));

    state->seen.put("D:\\ROMs\\a.sfc", {10, 20});
    state->seen_changed = true;
    save_seen_list(*state);
    EXPECT_FALSE(state->seen_changed);
    EXPECT_EQ(read_text(data / "seen.json"), R"({"D:\\ROMs\\a.sfc":[10,20]})");
    EXPECT_FALSE(std::filesystem::exists(data / "seen.tmp"));

    // Without a change the file is not written again, even when it differs from the list.
    write_file(data / "seen.json", "changed by hand");
    save_seen_list(*state);
    EXPECT_EQ(read_text(data / "seen.json"), "changed by hand");

    state->seen.put("/b", {1, 1});
    state->seen_changed = true;
    save_seen_list(*state);
    EXPECT_EQ(as_map(load_seen_list(data.path())), as_map(state->seen));
}

TEST(SeenSave, LogsEachFailedAttemptOnce) {
    TempFolder root;
    // A folder that isn't empty, where the file should go, so the temporary file can be written
    // but not renamed over it. The other name, "missing", has no folder at all and fails one step
    // earlier.
    std::filesystem::create_directories(root / "blocked" / "seen.json" / "x");
    ASSERT_EQ(run_in_child([&] {
                  // The log lies in the root, outside the two data folders, so it can be written
                  // while the saves fail.
                  open_log(root.path());
                  for (const char* folder : {"missing", "blocked"}) {
                      auto state = make_state(root / folder);
                      state->seen.put("/a.nes", {1, 2});
                      state->seen_changed = true;
                      save_seen_list(*state);
                      // Nothing changed since the failed save: no second attempt.
                      save_seen_list(*state);
                      // A failed save clears the flag too, which is what keeps a lasting fault
                      // from being logged again on each call.
                      if (state->seen_changed) {
                          return 2;
                      }
                      // The next read tries again.
                      state->seen.put("/b.nes", {1, 2});
                      state->seen_changed = true;
                      save_seen_list(*state);
                  }
                  return 0;
              }),
              0);
    const auto lines = split_lines(read_text(root / "log.txt"));
    // Two folders with two attempts each. The calls made without a new change add no line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(14), "could not save seen.json: No such file or directory");
    EXPECT_EQ(lines[1].substr(14), lines[0].substr(14));
    EXPECT_EQ(lines[2].substr(14), "could not save seen.json: Is a directory");
    EXPECT_EQ(lines[3].substr(14), lines[2].substr(14));
    EXPECT_TRUE(std::filesystem::exists(root / "blocked" / "seen.tmp"));
}

TEST(SeenSave, ConcurrentSavesLoseNothingAndNeverLeaveABrokenFile) {
    TempFolder data;
    auto state = make_state(data.path());
    // A list of some size makes each save take a while, so that saves overlap.
    constexpr int kEarlier = 20000;
    for (int i = 0; i < kEarlier; ++i) {
        state->seen.put("/earlier/" + std::to_string(i) + ".sfc", {uint64_t(i), 0});
    }
    constexpr int kThreads = 6;
    constexpr int kReadsEach = 15;
    std::atomic<bool> done{false};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        while (!done) {
            const auto text = read_whole_file(data / "seen.json");
            // The file is missing until the first save ends, and that is not an error. Once there,
            // it must parse at every moment, which holds only if a finished file takes the old
            // one's place in one step.
            if (text && !parse_seen_list(*text)) {
                ++broken;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int n = 0; n < kReadsEach; ++n) {
                // As read_rom does: insert under the lock, flag the change after it.
                {
                    std::lock_guard guard(state->seen_lock);
                    state->seen.put("/roms/" + std::to_string(t) + "/" + std::to_string(n),
                                    {uint64_t(t), uint64_t(n)});
                }
                // The flag must come after the insert. Set before it, another thread's save could
                // clear the flag and copy the list without this entry, and the save below would
                // then find nothing to do.
                state->seen_changed = true;
                save_seen_list(*state);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    done = true;
    // The reader has to be joined before its count is read, or a last broken read could still be
    // missing from it.
    reader.join();
    EXPECT_EQ(broken, 0);
    // Every change was saved by some save that began after it, and no older copy came last.
    EXPECT_FALSE(state->seen_changed);
    const auto saved = as_map(load_seen_list(data.path()));
    // 20000 earlier entries and 6 * 15 = 90 new ones.
    EXPECT_EQ(saved.size(), size_t{kEarlier + kThreads * kReadsEach});
    EXPECT_EQ(saved, as_map(state->seen));
}

}  // namespace
}  // namespace cartola
