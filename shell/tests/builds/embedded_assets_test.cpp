/*
 * Looks up files by key in tables of brotli-compressed entries and compares what comes back with
 * the bytes that went in. The first tests build small tables by hand, so that missing keys and
 * spoiled entries can be tried. The later ones take the page and icon tables linked into the
 * program and check them against the page build folder and the icon sources. In both, a lookup
 * goes through EmbeddedAssets, which answers with the decompressed bytes or with nullopt.
 */
#include "config/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "builds/build_list.h"
#include "config/window_icon.h"
#include "support/test_files.h"
#include "test_support.h"

namespace cartola {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A table made the way the build makes one: keys sorted, each entry brotli-compressed.
class HandMadeTable {
  public:
    // Works in two passes because the entries hold raw pointers into m_compressed. A push_back can
    // move the strings, and a short string keeps its bytes inside itself, so pointers taken in the
    // first loop could dangle. The std::map hands the keys over in sorted order.
    explicit HandMadeTable(std::map<std::string, std::string> files) {
        for (const auto& [key, bytes] : files) {
            m_keys.push_back(key);
            m_compressed.push_back(testing::brotli(bytes));
            m_sizes.push_back(bytes.size());
        }
        for (size_t i = 0; i < m_keys.size(); ++i) {
            m_entries.push_back(
                EmbeddedFile{m_keys[i], reinterpret_cast<const uint8_t*>(m_compressed[i].data()),
                             m_compressed[i].size(), m_sizes[i]});
        }
    }
    // The span points into this object, so the table has to outlive its use.
    std::span<const EmbeddedFile> entries() const { return m_entries; }
    // Lets a test spoil the recorded sizes after the table is built.
    std::vector<EmbeddedFile>& mutable_entries() { return m_entries; }

  private:
    std::vector<std::string> m_keys;
    std::vector<std::string> m_compressed;
    std::vector<size_t> m_sizes;
    std::vector<EmbeddedFile> m_entries;
};

TEST(EmbeddedAssets, FindsEveryEntryWithAndWithoutItsLeadingSlash) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) {
        // Text order differs from number order here: "/recipes/snes/14.json.gz" comes before
        // "/recipes/snes/7.json.gz". The map sorts by text, as the table needs.
        files["/recipes/snes/" + std::to_string(i * 7) + ".json.gz"] = std::to_string(i);
    }
    files["/index.html"] = "<!doctype html>\r\n<p>as built</p>\n";
    files["/version.json"] = R"({"built": "x"})";
    // An empty file must come back as an empty string, which is not equal to the nullopt of a
    // missing key.
    files["/empty.txt"] = "";
    const HandMadeTable table(files);
    const EmbeddedAssets assets(table.entries());
    for (const auto& [key, bytes] : files) {
        EXPECT_EQ(assets.get(key), bytes) << key;
        EXPECT_EQ(assets.get(std::string_view(key).substr(1)), bytes) << key;
    }
}

TEST(EmbeddedAssets, GivesNothingForAMissingKey) {
    const HandMadeTable table({{"/index.html", "page"}, {"/recipes/a.json.gz", "recipe"}});
    const EmbeddedAssets assets(table.entries());
    // Near misses of the real keys: a shorter and a longer name, another letter case, a folder
    // name, and a doubled slash, since just one leading slash may be absent or present.
    for (const std::string_view key : {"", "/", "index", "index.html5", "recipes", "//index.html",
                                       "Index.html", "/recipes/b.json.gz"}) {
        EXPECT_EQ(assets.get(key), std::nullopt) << key;
    }
    EXPECT_EQ(EmbeddedAssets({}).get("index.html"), std::nullopt);
}

TEST(EmbeddedAssets, GivesNothingForADamagedEntry) {
    HandMadeTable table({{"/a.txt", "some text that compresses"}, {"/b.txt", "more text"}});
    auto& entries = table.mutable_entries();
    // The first entry promises one byte more than its data unpacks to, and the second has its
    // compressed stream cut one byte short. Neither may give partial text.
    entries[0].size += 1;
    entries[1].compressed_size -= 1;
    const EmbeddedAssets assets(table.entries());
    EXPECT_EQ(assets.get("a.txt"), std::nullopt);
    EXPECT_EQ(assets.get("b.txt"), std::nullopt);
}

// The table linked into the program, against the page build and the icons it was made from.
TEST(RealEmbeddedTable, HoldsEveryPageFileByteForByte) {
    const fs::path dist = CARTOLA_DIST_DIR;
    const EmbeddedAssets assets(embedded_page_files());
    std::set<std::string> expected_keys;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string relative = entry.path().lexically_relative(dist).generic_string();
        expected_keys.insert("/" + relative);
        const auto bytes = read_file(entry.path());
        // Without this check a file that cannot be read would give nullopt on both sides, and the
        // comparison below would pass.
        ASSERT_TRUE(bytes) << relative;
        EXPECT_EQ(assets.get("/" + relative), bytes) << relative;
        EXPECT_EQ(assets.get(relative), bytes) << relative;
    }
    // Guards against an empty or wrong build folder, for which the loop above would compare
    // nothing and succeed.
    for (const char* name :
         {"/index.html", "/version.json", "/privacy.html", "/robots.txt", "/sitemap.xml"}) {
        EXPECT_TRUE(expected_keys.contains(name)) << name;
    }
    // The loop over the folder finds files missing from the table; comparing the two sets also
    // finds table entries that have no file.
    std::set<std::string> keys;
    for (const EmbeddedFile& file : embedded_page_files()) {
        keys.emplace(file.key);
    }
    EXPECT_EQ(keys, expected_keys);
}

TEST(RealEmbeddedTable, KeysAreSortedAndStartWithASlash) {
    for (const auto files : {embedded_page_files(), embedded_icon_files()}) {
        EXPECT_TRUE(std::ranges::is_sorted(files, {}, &EmbeddedFile::key));
        for (const EmbeddedFile& file : files) {
            EXPECT_TRUE(file.key.starts_with('/')) << file.key;
        }
    }
}

TEST(RealEmbeddedTable, TheEmbeddedBuildListDescribesTheEmbeddedFiles) {
    const EmbeddedAssets assets(embedded_page_files());
    const auto text = assets.get("version.json");
    ASSERT_TRUE(text);
    const auto list = parse_build_list(*text);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->built.empty());
    EXPECT_TRUE(list->files.contains("index.html"));
    // The list names its files without a leading slash, and the hash is taken over the
    // decompressed bytes together with the path.
    for (const auto& [path, sha1] : list->files) {
        const auto bytes = assets.get(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(page_file_sha1(path, *bytes), sha1) << path;
    }
}

// Reads four bytes, highest first: 00 00 01 00 gives 256. The caller must make sure that at + 4
// bytes exist. The cast matters where char is signed, as a byte of 0x80 or more would otherwise
// set all the higher bits.
uint32_t big_endian(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

TEST(RealEmbeddedTable, HoldsEveryIconAsA32BitRgbaPng) {
    const EmbeddedAssets icons(embedded_icon_files());
    for (const int size : kIconSizes) {
        const std::string key = icon_key_for_size(size);
        const auto png = icons.get(key);
        ASSERT_TRUE(png) << key;
        // Drops the seven characters of "/icons/" to get the file's name in the source folder.
        const fs::path source = fs::path(CARTOLA_SOURCE_DIR) / "icons" / key.substr(7);
        EXPECT_EQ(png, read_file(source)) << key;
        // The signature, then IHDR: width, height, 8 bits a channel, colour type 6 (RGBA).
        ASSERT_GE(png->size(), 26u);
        EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
        // Bytes 8 to 11 hold the chunk's length, so its type starts at 12 and its data at 16.
        EXPECT_EQ(png->substr(12, 4), "IHDR");
        EXPECT_EQ(big_endian(*png, 16), static_cast<uint32_t>(size));
        EXPECT_EQ(big_endian(*png, 20), static_cast<uint32_t>(size));
        EXPECT_EQ((*png)[24], 8);
        EXPECT_EQ((*png)[25], 6);
    }
}

}  // namespace
}  // namespace cartola
