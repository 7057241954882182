/*
 * Checks where a page file is read from once a downloaded build may lie beside the embedded one. A
 * key loses its leading slashes and must be a plain relative path; then the folder named in the
 * shared PageFolderCell is tried, and the embedded table answers whatever that folder does not.
 * The fixture gives each source its own text, so a result shows where it came from. The fake table
 * also records the keys it was asked for, which proves whether the fallback was used.
 */
#include "builds/page_file_provider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <mutex>

#include "support/temp_folder.h"
#include "support/test_files.h"
#include "test_support.h"

namespace cartola {
namespace {

namespace fs = std::filesystem;
using testing::FakeAssets;
using testing::TempFolder;
using testing::write_file;

struct KeyCase {
    std::string_view key;
    bool plain;
};

class PlainRelativePathTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PlainRelativePathTest, AcceptsOnlyPathsThatStayInsideTheFolder) {
    EXPECT_EQ(is_plain_relative_path(GetParam().key), GetParam().plain) << GetParam().key;
}

// A ".." is refused only as a whole part of the path, so "..a/b.." is plain. Empty parts are
// refused wherever they stand: "recipes//a.json.gz", "/index.html" and "recipes/" each have one. A
// backslash or a colon rules out the key at any place.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainRelativePathTest,
    ::testing::Values(KeyCase{"index.html", true}, KeyCase{"recipes/snes/82CEEE3A.json.gz", true},
                      KeyCase{"..a/b..", true}, KeyCase{"", false}, KeyCase{"..", false},
                      KeyCase{"../secret.txt", false}, KeyCase{"recipes/../../secret.txt", false},
                      KeyCase{"recipes/..", false}, KeyCase{"recipes//a.json.gz", false},
                      KeyCase{"/index.html", false}, KeyCase{"recipes/", false},
                      KeyCase{"..\\secret.txt", false}, KeyCase{"recipes\\a.json.gz", false},
                      KeyCase{"c:secret.txt", false}, KeyCase{"recipes/a:b", false}));

class PageFileProviderTest : public ::testing::Test {
  protected:
    // The table holds the page both with and without a slash, so either form of the key finds it
    // there.
    PageFileProviderTest()
        : m_embedded(std::make_shared<FakeAssets>(FakeAssets({
              {"index.html", "embedded page"},
              {"/index.html", "embedded page"},
              {"recipes/snes/AAAAAAAA.json.gz", "embedded recipe"},
          }))),
          m_cell(std::make_shared<PageFolderCell>()),
          m_provider(m_embedded, m_cell) {
        write_file(web() / "index.html", "downloaded page");
        write_file(web() / "recipes" / "n64" / "BBBBBBBB.json.gz", "downloaded recipe");
        write_file(m_folder.path() / "secret.txt", "outside the build");
        // This file and the next really exist under names the path check refuses. A lookup that
        // gives nothing therefore shows that the key was turned down, not that the file was
        // missing.
        write_file(web() / "recipes" / "snes" / "a\\b.json.gz", "a name with a backslash");
        write_file(web() / "c:" / "index.html", "a folder name with a colon");
    }

    fs::path web() const { return m_folder.path() / "web"; }
    // Takes the lock for writing, as the provider reads the same cell. Until this is called the
    // cell names no folder.
    void use_web() {
        std::unique_lock guard(m_cell->lock);
        m_cell->folder = web();
    }

    TempFolder m_folder;
    std::shared_ptr<FakeAssets> m_embedded;
    std::shared_ptr<PageFolderCell> m_cell;
    // Declared after the table and the cell, because it is built from both and members are
    // initialised in order of declaration.
    PageFileProvider m_provider;
};

TEST_F(PageFileProviderTest, WithoutAPageFolderEverythingComesFromTheEmbeddedBuild) {
    EXPECT_EQ(m_provider.get("index.html"), "embedded page");
    // The file does lie in "web", but it is not looked for there while the cell is empty.
    EXPECT_EQ(m_provider.get("recipes/n64/BBBBBBBB.json.gz"), std::nullopt);
}

TEST_F(PageFileProviderTest, ServesTheDownloadedBuildWithEveryLeadingSlashRemoved) {
    use_web();
    EXPECT_EQ(m_provider.get("index.html"), "downloaded page");
    EXPECT_EQ(m_provider.get("/index.html"), "downloaded page");
    EXPECT_EQ(m_provider.get("//recipes/n64/BBBBBBBB.json.gz"), "downloaded recipe");
    // A file found in the folder is served without asking the embedded table at all.
    EXPECT_TRUE(m_embedded->asked().empty());
}

TEST_F(PageFileProviderTest, FallsBackToTheEmbeddedBuildWithTheSameKey) {
    use_web();
    EXPECT_EQ(m_provider.get("recipes/snes/AAAAAAAA.json.gz"), "embedded recipe");
    // A folder is not a page file.
    EXPECT_EQ(m_provider.get("recipes"), std::nullopt);
    EXPECT_EQ(m_embedded->asked(),
              (std::vector<std::string>{"recipes/snes/AAAAAAAA.json.gz", "recipes"}));
}

TEST_F(PageFileProviderTest, RejectedKeysReadNothingFromTheDataFolder) {
    use_web();
    // The last key has a zero byte after its first 28 characters, 32 in all. Cut off at that byte,
    // as a C string would be, it would name a recipe that exists. "/" is left empty once its slash
    // is removed.
    for (const std::string_view key : std::initializer_list<std::string_view>{
             "../secret.txt", "recipes/../../secret.txt", "recipes//n64/BBBBBBBB.json.gz",
             "recipes/snes/a\\b.json.gz", "c:/index.html", "/",
             std::string_view("recipes/n64/BBBBBBBB.json.gz\0.js", 32)}) {
        EXPECT_EQ(m_provider.get(key), std::nullopt) << key;
    }
    // Each of the seven refused keys is still passed on to the embedded table, which has none of
    // them.
    EXPECT_EQ(m_embedded->asked().size(), 7u);
}

// Nothing is kept between lookups, so a file replaced or removed on disk shows at the next one.
TEST_F(PageFileProviderTest, ReadsTheFileAfreshForEveryLookup) {
    use_web();
    EXPECT_EQ(m_provider.get("index.html"), "downloaded page");
    write_file(web() / "index.html", "replaced page");
    EXPECT_EQ(m_provider.get("index.html"), "replaced page");
    fs::remove(web() / "index.html");
    EXPECT_EQ(m_provider.get("index.html"), "embedded page");
}

// Entries of "web" that must never be served: each leads out of the build folder, or is not a
// regular file and would block or never end. Every one falls back to the embedded table.
struct UnservedCase {
    const char* name;
    const char* key;
    std::function<void(const fs::path& web, const fs::path& outside)> make;
};

class UnservedEntryTest : public PageFileProviderTest,
                          public ::testing::WithParamInterface<UnservedCase> {};

TEST_P(UnservedEntryTest, FallsBackToTheEmbeddedBuild) {
    const fs::path outside = m_folder.path() / "outside";
    write_file(outside / "index.html", "outside page");
    write_file(outside / "snes" / "AAAAAAAA.json.gz", "outside recipe");
    GetParam().make(web(), outside);
    use_web();
    // The expected value is itself fetched from the fake table, so that is one of the two lookups
    // counted below. The other is the provider's fallback; had the entry been served, the count
    // would be 1.
    EXPECT_EQ(m_provider.get(GetParam().key), m_embedded->get(GetParam().key));
    EXPECT_EQ(m_embedded->asked().size(), 2u);
}

void replace_with_link(const fs::path& entry, const fs::path& target) {
    // The old entry must go first, as a link cannot be created over an existing name.
    fs::remove_all(entry);
    fs::create_symlink(target, entry);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnservedEntryTest,
    ::testing::Values(
        UnservedCase{"LinkToAFileOutside", "index.html",
                     [](const fs::path& web, const fs::path& outside) {
                         replace_with_link(web / "index.html", outside / "index.html");
                     }},
        UnservedCase{"LinkToAFileInsideTheBuild", "index.html",
                     [](const fs::path& web, const fs::path&) {
                         // Even a link that stays inside the build is refused, so the rule depends
                         // on the entry being a link and not on where it leads.
                         replace_with_link(web / "index.html",
                                           web / "recipes" / "n64" / "BBBBBBBB.json.gz");
                     }},
        UnservedCase{"FileInALinkedFolder", "recipes/snes/AAAAAAAA.json.gz",
                     [](const fs::path& web, const fs::path& outside) {
                         // The last part is an ordinary file and only a folder on the way is a
                         // link, so looking at the final entry alone would miss this.
                         replace_with_link(web / "recipes" / "snes", outside / "snes");
                     }},
        UnservedCase{
            "WebItselfALink", "index.html",
            [](const fs::path& web, const fs::path& outside) { replace_with_link(web, outside); }},
        UnservedCase{"Fifo", "index.html",
                     [](const fs::path& web, const fs::path&) {
                         fs::remove(web / "index.html");
                         // An ordinary open of a fifo for reading waits for a writer. None comes
                         // here, so a lookup that did so would hang the test.
                         ASSERT_EQ(::mkfifo((web / "index.html").c_str(), 0644), 0);
                     }},
        UnservedCase{"LinkToDevZero", "index.html",
                     [](const fs::path& web, const fs::path&) {
                         // Reading this device to its end would not finish.
                         replace_with_link(web / "index.html", "/dev/zero");
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cartola
