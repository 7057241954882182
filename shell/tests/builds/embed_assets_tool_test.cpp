/*
 * Runs the build's asset generator as a separate process on small made-up folders and checks its
 * three outputs: a C++ table of keys and positions, a blob of compressed bytes, and an assembler
 * file that includes the blob. The fixture makes the inputs, run_tool starts the generator,
 * entries reads the table back by pattern, and decompress recovers one file from the blob. Every
 * test gets a fresh fixture, so no output exists before its first run.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "support/temp_folder.h"
#include "support/test_files.h"

namespace cartola {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// One row of the table. offset and compressed_size mark the entry's bytes in the blob; size is its
// length once decompressed.
struct Entry {
    std::string key;
    size_t offset = 0;
    size_t compressed_size = 0;
    size_t size = 0;
};

// Runs the build's generator on folders made by the test, as the build runs it.
class EmbedAssetsToolTest : public ::testing::Test {
  protected:
    // Each input has a purpose: files are written out of key order to show the sorting, robots.txt
    // is empty, 5000 equal letters show the compression, and two files in the icons folder must be
    // left out.
    EmbedAssetsToolTest() {
        write_file(dist() / "index.html", "<!doctype html><title>Cartola</title>");
        write_file(dist() / "version.json", R"({"built": "x"})");
        write_file(dist() / "robots.txt", "");
        write_file(dist() / "recipes" / "snes" / "BBBBBBBB.json.gz", std::string(5000, 'b'));
        write_file(dist() / "recipes" / "snes" / "AAAAAAAA.json.gz", "a");
        write_file(dist() / "recipes" / "n64" / "CCCCCCCC.json.gz", "c");
        write_file(icons() / "32x32.png", "thirty-two");
        write_file(icons() / "16x16.png", "sixteen");
        write_file(icons() / "make_icons.mjs", "not an icon");
        write_file(icons() / "cartola.desktop", "not an icon either");
    }

    fs::path dist() const { return m_folder.path() / "dist"; }
    fs::path icons() const { return m_folder.path() / "icons"; }
    // Not created by the fixture; the generator has to make it.
    fs::path out() const { return m_folder.path() / "out"; }
    fs::path table() const { return out() / "embedded_files.cpp"; }
    fs::path assembler() const { return out() / "embedded_blob.S"; }
    fs::path blob() const { return out() / "embedded_blob.bin"; }

    // Arguments in order: output folder, page build, icons. The result is the raw status from
    // std::system, so the tests only compare it with 0.
    int run_tool(const fs::path& dist_dir) const {
        const std::string command = std::string("'") + CARTOLA_EMBED_ASSETS + "' '" +
                                    out().string() + "' '" + dist_dir.string() + "' '" +
                                    icons().string() + "'";
        return std::system(command.c_str());
    }

    // The entries of the generated table, in the order written.
    std::vector<Entry> entries() const {
        // A missing table reads as empty text and gives no entries, which the comparison of keys
        // then reports.
        const std::string text = read_file(table()).value_or("");
        // The pattern itself contains a closing parenthesis followed by a quote, which would end a
        // plain raw string, hence the "re" delimiter. The four groups are key, offset, compressed
        // size and size.
        static const std::regex kEntry(
            R"re(\{"([^"]*)", cartola_embedded_blob \+ (\d+), (\d+), (\d+)\})re");
        std::vector<Entry> out;
        for (std::sregex_iterator it(text.begin(), text.end(), kEntry), end; it != end; ++it) {
            out.push_back(
                {(*it)[1], std::stoul((*it)[2]), std::stoul((*it)[3]), std::stoul((*it)[4])});
        }
        return out;
    }

    std::string decompress(const std::string& blob_bytes, const Entry& entry) const {
        std::string out(entry.size, '\0');
        // Holds the room available on entry and the bytes produced on return. A table size that is
        // too small makes the decoder fail; one that is too large shows in the comparison below.
        size_t size = out.size();
        const auto* data = reinterpret_cast<const uint8_t*>(blob_bytes.data()) + entry.offset;
        EXPECT_EQ(BrotliDecoderDecompress(entry.compressed_size, data, &size,
                                          reinterpret_cast<uint8_t*>(out.data())),
                  BROTLI_DECODER_RESULT_SUCCESS)
            << entry.key;
        EXPECT_EQ(size, entry.size) << entry.key;
        return out;
    }

    TempFolder m_folder;
};

TEST_F(EmbedAssetsToolTest, TablesEveryFileSortedByKeyWithItsCompressedBytes) {
    ASSERT_EQ(run_tool(dist()), 0);
    const std::vector<Entry> found = entries();
    std::vector<std::string> keys;
    for (const Entry& entry : found) {
        keys.push_back(entry.key);
    }
    // The sorting is within each folder: "/icons/" would sort before "/index.html", yet the icons
    // come after all page files.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "/index.html", "/recipes/n64/CCCCCCCC.json.gz",
                        "/recipes/snes/AAAAAAAA.json.gz", "/recipes/snes/BBBBBBBB.json.gz",
                        "/robots.txt", "/version.json", "/icons/16x16.png", "/icons/32x32.png"}));

    const std::string blob_bytes = read_file(blob()).value_or("");
    for (const Entry& entry : found) {
        // Must hold before decompress reads from the blob at this offset.
        ASSERT_LE(entry.offset + entry.compressed_size, blob_bytes.size()) << entry.key;
        // "/icons/16x16.png" loses 7 characters and becomes "16x16.png"; page keys lose their
        // leading slash, since joining an absolute path would replace the folder instead of
        // extending it.
        const fs::path source = entry.key.starts_with("/icons/") ? icons() / entry.key.substr(7)
                                                                 : dist() / entry.key.substr(1);
        EXPECT_EQ(decompress(blob_bytes, entry), read_file(source)) << entry.key;
    }
    // The large file is stored compressed, not as it is.
    EXPECT_LT(found[3].compressed_size, 100u);
}

TEST_F(EmbedAssetsToolTest, BringsTheBlobInThroughTheAssembler) {
    write_file(dist() / "large.bin", std::string(1 << 20, 'x') + "end");
    ASSERT_EQ(run_tool(dist()), 0);
    const std::string assembler_text = read_file(assembler()).value_or("");
    // The path is absolute, so it does not depend on the folder the assembler runs in.
    EXPECT_NE(assembler_text.find(".incbin \"" + fs::absolute(blob()).string() + "\""),
              std::string::npos);
    // This section marks the object as not needing an executable stack; GNU linkers can otherwise
    // assume that it does.
    EXPECT_NE(assembler_text.find(".note.GNU-stack"), std::string::npos);
    // The table holds no data, only where the data is.
    EXPECT_LT(fs::file_size(table()), 4096u);
}

TEST_F(EmbedAssetsToolTest, LeavesUnchangedOutputsUntouched) {
    ASSERT_EQ(run_tool(dist()), 0);
    // A year back, so that any rewrite gives a plainly different time.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    for (const fs::path& output : {table(), assembler(), blob()}) {
        fs::last_write_time(output, long_ago);
    }
    ASSERT_EQ(run_tool(dist()), 0);
    for (const fs::path& output : {table(), assembler(), blob()}) {
        EXPECT_EQ(fs::last_write_time(output), long_ago) << output;
    }
}

TEST_F(EmbedAssetsToolTest, AChangedFileOfTheSameSizeChangesTheAssemblerFile) {
    // The table is then the same, and the build cannot see through .incbin: only a changed
    // assembler file makes the build take up the new blob.
    ASSERT_EQ(run_tool(dist()), 0);
    const auto table_before = read_file(table());
    const auto assembler_before = read_file(assembler());
    const auto blob_before = read_file(blob());
    // One byte replaces one byte, so the sizes and offsets in the table stay the same while the
    // blob's content changes.
    write_file(dist() / "recipes" / "snes" / "AAAAAAAA.json.gz", "z");
    ASSERT_EQ(run_tool(dist()), 0);
    EXPECT_EQ(read_file(table()), table_before);
    EXPECT_NE(read_file(blob()), blob_before);
    EXPECT_NE(read_file(assembler()), assembler_before);
}

TEST_F(EmbedAssetsToolTest, FailsWithoutAPageBuild) {
    EXPECT_NE(run_tool(m_folder.path() / "missing"), 0);
    // A failed run must not leave a table behind for the build to compile.
    EXPECT_FALSE(fs::exists(table()));
}

}  // namespace
}  // namespace cartola
