#include "commands/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "commands/rom_files.h"
#include "commands_test_support.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola {
namespace {

using testing::make_fifo;
using testing::make_folder;
using testing::make_link;
using testing::make_sparse_file;
using testing::set_modified;
using testing::TempFolder;
using testing::write_file;

std::vector<std::string> paths_of(const std::vector<FoundFile>& found) {
    std::vector<std::string> paths;
    for (const FoundFile& file : found) {
        paths.push_back(file.path);
    }
    return paths;
}

struct Walked {
    std::vector<FoundFile> found;
    uint64_t folders_opened = 0;
    uint64_t left_out = 0;
    uint64_t left_out_for_name = 0;
};

Walked walk(const std::vector<std::string>& folders) {
    ScanCounters counters(nullptr);
    Walked walked;
    for (const std::string& folder : folders) {
        walk_rom_folder(folder, walked.found, counters);
    }
    walked.folders_opened = counters.folders_opened;
    walked.left_out = counters.files_left_out_for_size;
    walked.left_out_for_name = counters.files_left_out_for_name;
    EXPECT_EQ(counters.files_found, walked.found.size());
    return walked;
}

// A ROM folder with a bit of everything the walk must order or leave out.
class RomFolderWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(roms("Zelda.sfc"), "zelda");
        write_file(roms("aladdin.md"), "md");
        write_file(roms("b/x.gb"), "x");
        write_file(roms("b/y.nes"), "y");
        write_file(roms("c.nes"), "c");
        // A full-path sort would put "a-x.nes" before "a/in.nes", as '-' sorts before '/'.
        write_file(roms("a/in.nes"), "in");
        write_file(roms("a-x.nes"), "ax");
        write_file(roms("notes.txt"), "not a ROM");
        write_file(roms(".gb"), "no extension");
        write_file(roms("\xC3\xA9t\xC3\xA9.gba"), "after every ASCII name");
        make_folder(roms("empty"));
        make_sparse_file(roms("limit.gba"), kRomSizeLimit);
        make_sparse_file(roms("over.gba"), kRomSizeLimit + 1);

        write_file(m_temp / "outside/secret.nes", "outside");
        write_file(m_temp / "outside/deeper/more.sfc", "outside");
        make_link(m_temp / "outside/secret.nes", roms("link-to-file.nes"));
        make_link(m_temp / "outside", roms("link-to-folder"));
        make_link(m_temp / "outside", roms("link-to-folder.zip"));
        make_fifo(roms("pipe.nes"));
    }

    std::string roms(std::string_view below = {}) const {
        return below.empty() ? m_temp / "roms" : m_temp / ("roms/" + std::string(below));
    }

    TempFolder m_temp;
};

TEST_F(RomFolderWalk, ListsRomFilesInNameOrderWithSubfoldersInPlace) {
    const Walked walked = walk({roms()});
    EXPECT_EQ(paths_of(walked.found), (std::vector<std::string>{
                                          roms("Zelda.sfc"),
                                          roms("a/in.nes"),
                                          roms("a-x.nes"),
                                          roms("aladdin.md"),
                                          roms("b/x.gb"),
                                          roms("b/y.nes"),
                                          roms("c.nes"),
                                          roms("limit.gba"),
                                          roms("\xC3\xA9t\xC3\xA9.gba"),
                                      }));
    // The ROM folder, a, b and empty; the links' targets are never entered.
    EXPECT_EQ(walked.folders_opened, 4u);
    EXPECT_EQ(walked.left_out, 1u);
}

TEST_F(RomFolderWalk, TakesSizeAndModificationSecondFromEachFile) {
    set_modified(roms("c.nes"), 1700000000, 999999999);
    set_modified(roms("Zelda.sfc"), -86400, 0);
    set_modified(roms("aladdin.md"), -1, 500000000);
    const Walked walked = walk({roms()});
    ASSERT_GE(walked.found.size(), 7u);
    EXPECT_EQ(walked.found[0], (FoundFile{roms("Zelda.sfc"), 5, 0}));
    EXPECT_EQ(walked.found[3], (FoundFile{roms("aladdin.md"), 2, 0}));
    EXPECT_EQ(walked.found[6], (FoundFile{roms("c.nes"), 1, 1700000000}));
    EXPECT_EQ(walked.found[7].size, kRomSizeLimit);
}

TEST_F(RomFolderWalk, JoinsNamesToTheFolderTextAsStored) {
    struct Case {
        std::string folder;
        std::string first;
    };
    make_link(roms(), m_temp / "link-to-roms");
    const Case cases[] = {
        {roms() + "/", roms("Zelda.sfc")},
        // A ROM folder that is itself a link is looked through, under the link's name.
        {m_temp / "link-to-roms", m_temp / "link-to-roms/Zelda.sfc"},
        {m_temp / "outside/../roms", m_temp / "outside/../roms/Zelda.sfc"},
    };
    for (const Case& c : cases) {
        const Walked walked = walk({c.folder});
        ASSERT_EQ(walked.found.size(), 9u) << c.folder;
        EXPECT_EQ(walked.found[0].path, c.first);
        EXPECT_EQ(walked.found[5].path,
                  c.folder + (c.folder.ends_with('/') ? "" : "/") + "b/y.nes");
    }
}

TEST_F(RomFolderWalk, ListsAFolderInsideAnotherTwice) {
    const Walked walked = walk({roms(), roms("b"), roms("b/x.gb"), m_temp / "missing"});
    ASSERT_EQ(walked.found.size(), 11u);
    EXPECT_EQ(walked.found[9].path, roms("b/x.gb"));
    EXPECT_EQ(walked.found[10].path, roms("b/y.nes"));
    // Neither the file given as a folder nor the missing folder counts as opened.
    EXPECT_EQ(walked.folders_opened, 5u);
}

TEST(FolderWalk, AddsNothingForFoldersThatCannotBeOpened) {
    TempFolder temp;
    write_file(temp / "file.nes", "x");
    make_link(temp / "nowhere", temp / "dangling");
    for (const std::string& folder :
         std::initializer_list<std::string>{temp / "missing", temp / "file.nes", temp / "dangling",
                                            std::string(), temp.text() + std::string("\0/x", 3)}) {
        const Walked walked = walk({folder});
        EXPECT_TRUE(walked.found.empty()) << folder;
        EXPECT_EQ(walked.folders_opened, 0u) << folder;
    }
}

TEST(FolderWalk, LeavesOutAndCountsRomFilesWhosePathIsNotUtf8) {
    TempFolder temp;
    // Each of these names has one kind of sequence that is not UTF-8.
    for (const char* name : {"b\xff.nes", "c\xc3\x28.gb", "overlong \xc0\xaf.md",
                             "surrogate \xed\xa0\x80.sfc", "cut \xe2\x82.zip"}) {
        write_file(temp / name, "x");
    }
    // Below a folder whose name is not UTF-8 every ROM file is left out, however deep.
    write_file(temp / "d\xfe/a.md", "y");
    write_file(temp / "d\xfe/deeper/b.nes", "y");
    write_file(temp / "d\xfe/notes.txt", "not a ROM, so not counted");
    write_file(temp / "not a rom \xff.txt", "");
    write_file(temp / "\xc3\xa9t\xc3\xa9/\xe2\x82\xac.gba", "valid UTF-8");
    write_file(temp / "kept.nes", "kept");
    const Walked walked = walk({temp.text()});
    EXPECT_EQ(paths_of(walked.found), (std::vector<std::string>{
                                          temp / "kept.nes",
                                          temp / "\xc3\xa9t\xc3\xa9/\xe2\x82\xac.gba",
                                      }));
    EXPECT_EQ(walked.left_out_for_name, 7u);
    // The folders are still opened, to count what lies below them.
    EXPECT_EQ(walked.folders_opened, 4u);
}

enum class Siblings { None, EveryLevel };

// Makes `levels` nested folders named "d" below `top` with a ROM file at the bottom; with
// Siblings::EveryLevel each level also holds a folder "e" with a ROM file. Made through
// descriptors: the paths grow far beyond PATH_MAX.
void make_deep_tree(const std::string& top, int levels, Siblings siblings) {
    UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (int level = 0; level < levels; ++level) {
        if (siblings == Siblings::EveryLevel) {
            ASSERT_EQ(::mkdirat(folder.get(), "e", 0700), 0);
            UniqueFd file(::openat(folder.get(), "e/r.nes", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_TRUE(file);
        }
        ASSERT_EQ(::mkdirat(folder.get(), "d", 0700), 0);
        folder.reset(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
    }
    UniqueFd bottom(::openat(folder.get(), "bottom.sfc", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(bottom);
}

std::string deep_path(const std::string& top, int levels) {
    std::string path = top;
    for (int level = 0; level < levels; ++level) {
        path += "/d";
    }
    return path;
}

TEST(FolderWalk, WalksATreeTensOfThousandsOfLevelsDeep) {
    // Deep enough that a walk recursing once per level would risk running out of stack.
    constexpr int kLevels = 30000;
    TempFolder temp;
    make_deep_tree(temp.text(), kLevels, Siblings::None);
    const Walked walked = walk({temp.text()});
    ASSERT_EQ(walked.found.size(), 1u);
    EXPECT_TRUE(walked.found[0].path == deep_path(temp.text(), kLevels) + "/bottom.sfc");
    EXPECT_EQ(walked.folders_opened, kLevels + 1u);
}

TEST(FolderWalk, KeepsOrderInADeepTreeWithFewDescriptors) {
    constexpr int kLevels = 3000;
    TempFolder temp;
    make_deep_tree(temp.text(), kLevels, Siblings::EveryLevel);

    // With few descriptors to spare, a walk that kept one open for every level it still has to
    // come back to could lose the folders it then cannot open.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const Walked walked = walk({temp.text()});
    ::setrlimit(RLIMIT_NOFILE, &saved);

    // The walk goes down the d folders first; each level's e comes after them.
    const std::string deepest = deep_path(temp.text(), kLevels);
    std::vector<std::string> expected{deepest + "/bottom.sfc"};
    for (int level = kLevels - 1; level >= 0; --level) {
        expected.push_back(deepest.substr(0, temp.text().size() + 2 * level) + "/e/r.nes");
    }
    ASSERT_EQ(walked.found.size(), expected.size());
    EXPECT_TRUE(paths_of(walked.found) == expected);
    EXPECT_EQ(walked.folders_opened, 2u * kLevels + 1);
}

TEST(FolderWalk, KeepsNameOrderAcrossManyFoldersReadAtOnce) {
    // Enough folders that several threads read them at the same time; the answer must still
    // come out in the one walk order.
    TempFolder temp;
    std::vector<std::string> expected;
    for (int top = 0; top < 30; ++top) {
        for (int sub = 0; sub < 30; ++sub) {
            const std::string folder =
                temp / (std::to_string(top + 10).insert(0, "t") + "/s" + std::to_string(sub + 10));
            for (int file = 0; file < 3; ++file) {
                expected.push_back(folder + "/f" + std::to_string(file) + ".nes");
                write_file(expected.back(), "");
            }
            write_file(folder + "/skip.txt", "");
        }
    }
    for (int round = 0; round < 3; ++round) {
        const Walked walked = walk({temp.text()});
        ASSERT_TRUE(paths_of(walked.found) == expected) << "round " << round;
        EXPECT_EQ(walked.folders_opened, 1u + 30 + 30 * 30);
    }
}

TEST(FolderWalk, KeepsNameOrderInAFolderOfThousandsOfFiles) {
    // A folder this large has its files examined in runs on several threads; the runs and the
    // subfolders between them must still come out in name order.
    TempFolder temp;
    std::vector<std::string> expected;
    for (int file = 0; file < 5000; ++file) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.%s", file, file % 2 ? "nes" : "SFC");
        expected.push_back(temp / name);
        write_file(expected.back(), "");
        if (file % 1700 == 0) {
            expected.push_back(temp / (std::string(name) + " sub/in.gb"));
            write_file(expected.back(), "");
        }
        if (file % 3 == 0) {
            write_file(temp / (std::string(name) + ".txt"), "");
        }
    }
    write_file(temp / "f2000.nes\xff.nes", "left out for its name");
    make_sparse_file(temp / "f3000.nes.zip", kRomSizeLimit + 1);
    make_link(temp / "f0001.nes", temp / "f4000.nes.link.nes");
    const Walked walked = walk({temp.text()});
    ASSERT_EQ(walked.found.size(), expected.size());
    EXPECT_TRUE(paths_of(walked.found) == expected);
    EXPECT_EQ(walked.left_out, 1u);
    EXPECT_EQ(walked.left_out_for_name, 1u);
    EXPECT_EQ(walked.folders_opened, 4u);
}

}  // namespace
}  // namespace cartola
