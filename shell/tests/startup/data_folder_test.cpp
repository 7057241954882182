/*
 * Checks where the data folder lies and whether it can be written to. data_folder_for only derives
 * a path from the executable's; run_write_test creates the folder where needed, makes a
 * ".write-test" file in it and removes that again, reporting success as a bool. The tests prepare
 * a temporary folder with leftovers or obstacles, run the check, and then confirm that other files
 * kept their content.
 */
#include "startup/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_file;

TEST(DataFolder, LiesBesideTheExecutable) {
    struct Case {
        const char* executable;
        const char* data_folder;
    };
    // The folder is a sibling of the executable. A bare file name has no parent path, so the
    // result starts with "./".
    const Case cases[] = {
        {"/opt/cartola/cartola", "/opt/cartola/Cartola data"},
        {"/cartola", "/Cartola data"},
        {"/media/stick/M\xC3\xBAsica/cartola", "/media/stick/M\xC3\xBAsica/Cartola data"},
        {"bin/cartola", "bin/Cartola data"},
        {"cartola", "./Cartola data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data_folder_for(c.executable), std::filesystem::path(c.data_folder))
            << c.executable;
    }
}

TEST(WriteTest, MakesTheFolderAndEveryFolderAboveIt) {
    TempFolder root;
    const auto data = root / "a" / "b" / "Cartola data";
    EXPECT_TRUE(run_write_test(data));
    EXPECT_TRUE(std::filesystem::is_directory(data));
    // Being empty also shows that the test file was removed again.
    EXPECT_TRUE(std::filesystem::is_empty(data));
    // An existing folder passes again, with its content untouched.
    write_file(data / "settings.json", "{}");
    EXPECT_TRUE(run_write_test(data));
    EXPECT_EQ(read_text(data / "settings.json"), "{}");
    EXPECT_FALSE(std::filesystem::exists(data / ".write-test"));
}

TEST(WriteTest, RemovesAStaleTestFileOfAnEarlierRun) {
    TempFolder data;
    write_file(data / ".write-test", "left over by a run that was killed");
    EXPECT_TRUE(run_write_test(data.path()));
    EXPECT_FALSE(std::filesystem::exists(data / ".write-test"));
}

TEST(WriteTest, AStaleLinkOrFifoIsDeletedWithoutBeingOpened) {
    TempFolder outside;
    write_file(outside / "letter.txt", "the user's letter");
    TempFolder linked;
    // Opening this name for writing would follow the link and could overwrite the letter, so the
    // link itself has to be deleted first.
    std::filesystem::create_symlink(outside / "letter.txt", linked / ".write-test");
    EXPECT_TRUE(run_write_test(linked.path()));
    EXPECT_EQ(read_text(outside / "letter.txt"), "the user's letter");
    // symlink_status looks at the link itself; a plain exists() would follow it and report on the
    // letter.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linked / ".write-test")));

    TempFolder with_fifo;
    // Opening a FIFO for writing normally blocks until a reader appears, so a check that opened it
    // could hang here.
    ASSERT_EQ(::mkfifo((with_fifo / ".write-test").c_str(), 0600), 0);
    EXPECT_TRUE(run_write_test(with_fifo.path()));
    EXPECT_FALSE(std::filesystem::exists(with_fifo / ".write-test"));
}

TEST(WriteTest, FailsWhereNothingCanBeMadeAndTouchesNothing) {
    TempFolder root;
    write_file(root / "a-file", "x");
    // Tests run as root, which ignores permission bits: below a regular file no folder can
    // ever be made.
    EXPECT_FALSE(run_write_test(root / "a-file" / "Cartola data"));
    EXPECT_EQ(read_text(root / "a-file"), "x");
    // A data folder path that is itself a file.
    write_file(root / "Cartola data", "y");
    EXPECT_FALSE(run_write_test(root / "Cartola data"));
    EXPECT_EQ(read_text(root / "Cartola data"), "y");
}

TEST(WriteTest, FailsWhenTheTestFileCannotBeMade) {
    TempFolder data;
    // A folder in the way of the test file: the folder step succeeds, the file step cannot.
    std::filesystem::create_directories(data / ".write-test" / "inside");
    // The entry "inside" keeps the obstacle from being empty, so a non-recursive delete cannot
    // clear it away as a stale test file.
    EXPECT_FALSE(run_write_test(data.path()));
}

}  // namespace
}  // namespace cartola
