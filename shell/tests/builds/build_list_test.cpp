/*
 * Checks how a page build's list is parsed, written, read from a folder and compared by age, how
 * page files are digested, and how a folder's files are listed. The parser, order and digest rules
 * run from tables of cases, each handed to one parameterized test; single tests cover exact values
 * and the disk. Tests that need files make their own TempFolder, so they share nothing but
 * constants.
 */
#include "builds/build_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_folder.h"
#include "support/test_files.h"
#include "test_support.h"

namespace cartola {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const char* const kBuilt = "2026-12-02T01:20:34.700Z";
const char* const kSha1 = "0123456789abcdef0123456789abcdef01234567";

// One text and whether it parses. The text is a view with its own length, so a case can hold NUL
// bytes: "{}\0" is given as 3 bytes. The name becomes the end of the test's name, so it must be
// unique and made of letters and digits.
struct ParseCase {
    const char* name;
    std::string_view text;
    bool parses;
};

class ParseBuildListTest : public ::testing::TestWithParam<ParseCase> {};

// Looks only at success or failure; the values read are checked by the single tests further down.
TEST_P(ParseBuildListTest, AcceptsOnlyStrictBuildLists) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(parse_build_list(c.text).has_value(), c.parses) << c.text;
}

// The text must be one object with nothing but JSON white space around it. An unknown key may
// repeat and hold any well-formed value, and its numbers are checked for form only: 1e400 passes,
// "1." fails. A known key may stand once, even if both values are the same, and must have its own
// type. The recipe count must be written as a plain unsigned integer: 2.0, 1e3 and -0 are refused
// although their values are whole, and 18446744073709551616 is one more than 64 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBuildListTest,
    ::testing::Values(
        ParseCase{"Empty", "{}", true},
        ParseCase{"OnlyFormat", R"({"format": "cartola-build"})", true},
        ParseCase{"WhiteSpaceAround", " \t\r\n{}\n\r\t ", true},
        ParseCase{"LargestRecipeCount", R"({"recipes": 18446744073709551615})", true},
        ParseCase{"ExtraKeyWithNestedValue",
                  R"({"x": {"files": [1, {"built": 2}], "recipes": -1}, "y": [[]], "z": null})",
                  true},
        ParseCase{"UnknownKeyTwice", R"({"format": 1, "format": 2})", true},
        ParseCase{"UnknownKeyWithANumberTooLargeForADouble", R"({"x": 1e400, "built": "a"})", true},
        ParseCase{"UnknownKeyWithHugeNumbersInside", R"({"x": [-1e99999, {"y": 1e400}]})", true},
        ParseCase{"UnknownKeyWithAMalformedNumber", R"({"x": 1.})", false},
        ParseCase{"HugeRecipes", R"({"recipes": 1e400})", false},
        ParseCase{"TrailingNul", std::string_view("{}\0", 3), false},
        ParseCase{"NulThenText", std::string_view("{} \0 x", 6), false},
        ParseCase{"NoText", "", false}, ParseCase{"OnlyWhiteSpace", "  ", false},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{}", false},
        ParseCase{"NotAnObject", R"(["built"])", false}, ParseCase{"AString", R"("built")", false},
        ParseCase{"TrailingText", R"({"built": "a"}x)", false},
        ParseCase{"TrailingValue", "{} {}", false},
        ParseCase{"TrailingComma", R"({"built": "a",})", false},
        ParseCase{"NegativeRecipes", R"({"recipes": -1})", false},
        ParseCase{"NegativeZeroRecipes", R"({"recipes": -0})", false},
        ParseCase{"FractionRecipes", R"({"recipes": 1.5})", false},
        ParseCase{"WholeFractionRecipes", R"({"recipes": 2.0})", false},
        ParseCase{"ExponentRecipes", R"({"recipes": 1e3})", false},
        ParseCase{"TooLargeRecipes", R"({"recipes": 18446744073709551616})", false},
        ParseCase{"TextRecipes", R"({"recipes": "5"})", false},
        ParseCase{"BoolRecipes", R"({"recipes": true})", false},
        ParseCase{"NumberBuilt", R"({"built": 5})", false},
        ParseCase{"NullBuilt", R"({"built": null})", false},
        ParseCase{"ArrayFiles", R"({"files": []})", false},
        ParseCase{"TextFiles", R"({"files": "index.html"})", false},
        ParseCase{"NumberInFiles", R"({"files": {"index.html": 1}})", false},
        ParseCase{"NullInFiles", R"({"files": {"index.html": null}})", false},
        ParseCase{"ObjectInFiles", R"({"files": {"index.html": {}}})", false},
        ParseCase{"ArrayInFiles", R"({"files": {"index.html": ["a"]}})", false},
        ParseCase{"FilesTwice", R"({"files": {}, "files": {}})", false},
        ParseCase{"BuiltTwice", R"({"built": "a", "built": "a"})", false},
        ParseCase{"RecipesTwice", R"({"recipes": 1, "format": "x", "recipes": 1})", false},
        ParseCase{"Unclosed", R"({"built": "a")", false},
        ParseCase{"BrokenUtf8", "{\"built\": \"\xC3\"}", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The keys stand in another order than the writer uses, with the unknown "format" between two
// known ones, so neither order nor a skipped key may disturb the fields.
TEST(ParseBuildList, ReadsEveryFieldInAnyOrder) {
    const auto list = parse_build_list(R"({
        "files": {"index.html": "aa", "recipes/snes/82CEEE3A.json.gz": "bb"},
        "format": "cartola-build",
        "recipes": 11087,
        "built": "2026-12-02T01:20:34.700Z"
    })");
    // Ends the test on a failed parse, since the lines below dereference the list.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->built, kBuilt);
    EXPECT_EQ(list->recipes, 11087u);
    const std::map<std::string, std::string> files{{"index.html", "aa"},
                                                   {"recipes/snes/82CEEE3A.json.gz", "bb"}};
    EXPECT_EQ(list->files, files);
}

TEST(ParseBuildList, MissingKeysTakeTheirDefaults) {
    const auto list = parse_build_list(R"({"format": "cartola-build"})");
    ASSERT_TRUE(list);
    // The defaults are an empty built text, a count of 0 and no files.
    EXPECT_EQ(*list, BuildList{});
}

// The known names stand one level down, in an unknown value and in "files". A parser that matched
// names at any depth would take "no" and 9 as fields; inside "files" they are ordinary file names.
TEST(ParseBuildList, KnownNamesInsideOtherValuesAreNotFields) {
    const auto list = parse_build_list(
        R"({"x": {"built": "no", "recipes": 9}, "files": {"built": "b", "recipes": "r"}})");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->built, "");
    EXPECT_EQ(list->recipes, 0u);
    EXPECT_EQ(list->files.size(), 2u);
    EXPECT_EQ(list->files.at("built"), "b");
}

// A count that passed through a double would be rounded to 18446744073709551616 and lose its exact
// value.
TEST(ParseBuildList, LargestRecipeCountIsKeptExactly) {
    const auto list = parse_build_list(R"({"recipes": 18446744073709551615})");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->recipes, UINT64_MAX);
}

BuildList sample_list() {
    BuildList list;
    list.built = kBuilt;
    list.recipes = 11087;
    list.files = {{"index.html", kSha1}, {"recipes/snes/82CEEE3A.json.gz", kSha1}};
    return list;
}

// Fixes the layout to the byte: built, recipes, files in that order, two spaces for each level,
// and no line break after the last brace.
TEST(WriteBuildList, WritesTheExactPrettyText) {
    TempFolder folder;
    const fs::path target = folder.path() / "version.json";
    ASSERT_TRUE(write_build_list(target, sample_list()));
    EXPECT_EQ(read_file(target), std::string(R"({
  "built": "2026-12-02T01:20:34.700Z",
  "recipes": 11087,
  "files": {
    "index.html": "0123456789abcdef0123456789abcdef01234567",
    "recipes/snes/82CEEE3A.json.gz": "0123456789abcdef0123456789abcdef01234567"
  }
})"));
    // The temporary file beside the target must be gone once the write has succeeded.
    EXPECT_FALSE(fs::exists(folder.path() / "version.tmp"));
}

// Without files the braces stay together on one line, with no line break between them.
TEST(WriteBuildList, WritesNoFilesAsAnEmptyObject) {
    TempFolder folder;
    const fs::path target = folder.path() / "version.json";
    ASSERT_TRUE(write_build_list(target, BuildList{}));
    EXPECT_EQ(read_file(target), std::string("{\n  \"built\": \"\",\n  \"recipes\": 0,\n"
                                             "  \"files\": {}\n}"));
}

TEST(WriteBuildList, RoundTripsThroughTheParser) {
    TempFolder folder;
    const fs::path target = folder.path() / "version.json";
    BuildList list = sample_list();
    list.recipes = UINT64_MAX;
    // The quotes, backslash and tab must be escaped by the writer and turned back by the parser,
    // while the non-ASCII letter has to come through unchanged.
    list.files["odd \"name\"\\with\ttabs/é.json.gz"] = kSha1;
    ASSERT_TRUE(write_build_list(target, list));
    const auto text = read_file(target);
    ASSERT_TRUE(text);
    // The writer leaves out the "format" key, which the parser does not need.
    EXPECT_EQ(text->find("format"), std::string::npos);
    // A failed parse compares unequal to a list, so it fails here without being dereferenced.
    EXPECT_EQ(parse_build_list(*text), list);
}

// The stale temporary file is longer than the new list on purpose. If it were overwritten without
// being cut first, its tail would follow the closing brace, and the parser refuses trailing text.
TEST(WriteBuildList, ReplacesTheTargetAndAStaleTemporaryFile) {
    TempFolder folder;
    const fs::path target = folder.path() / "version.json";
    write_file(target, "old list");
    write_file(folder.path() / "version.tmp", "left over from a crash, and longer than the list");
    ASSERT_TRUE(write_build_list(target, BuildList{}));
    EXPECT_EQ(parse_build_list(read_file(target).value()), BuildList{});
    EXPECT_FALSE(fs::exists(folder.path() / "version.tmp"));
}

// The writer does not create the missing parent folder; the caller gets the system's own message
// as the error text.
TEST(WriteBuildList, GivesTheSystemsTextWhenTheFolderIsMissing) {
    TempFolder folder;
    const auto written = write_build_list(folder.path() / "missing" / "version.json", {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "No such file or directory");
}

// The expected answer to "is candidate newer than the other": false for equal texts, so a build
// never counts as newer than itself.
struct OrderCase {
    std::string_view candidate;
    std::string_view than;
    bool newer;
};

class BuildOrderTest : public ::testing::TestWithParam<OrderCase> {};

// The built texts have a fixed width and run from year down to milliseconds, so comparing bytes
// gives the order in time without reading a date.
TEST_P(BuildOrderTest, ComparesBuiltTextsByteByByte) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(is_newer_build(c.candidate, c.than), c.newer)
        << '"' << c.candidate << "\" than \"" << c.than << '"';
}

// The first pair differs only in the last digit, 1 against 0. A text that continues another is the
// newer one, so the empty text is older than any other text. In the last pair 0xC3 must beat "z"
// (0x7A); compared as signed characters it would be negative and lose.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildOrderTest,
    ::testing::Values(OrderCase{"2026-12-02T01:20:34.701Z", "2026-12-02T01:20:34.700Z", true},
                      OrderCase{"2026-12-02T01:20:34.700Z", "2026-12-02T01:20:34.701Z", false},
                      OrderCase{"2027-01-01T00:00:00.000Z", "2026-12-31T23:59:59.999Z", true},
                      OrderCase{"2026-12-02T01:20:34.700Z", "2026-12-02T01:20:34.700Z", false},
                      OrderCase{"2026-12-02T01:20:34.700Z", "", true},
                      OrderCase{"", "2026-12-02T01:20:34.700Z", false}, OrderCase{"", "", false},
                      OrderCase{"2026-12-02T01:20:34.700Z0", "2026-12-02T01:20:34.700Z", true},
                      OrderCase{"2026-12-02T01:20:34.700Z", "2026-12-02T01:20:34.700Z0", false},
                      // Bytes above 0x7f are larger than every ASCII byte.
                      OrderCase{"\xC3\xA9", "z", true}, OrderCase{"z", "\xC3\xA9", false}));

// The path matters only for its name, since the bytes are given here and no file is read. An empty
// sha1 means that no digest can be given.
struct Sha1Case {
    const char* name;
    std::string_view path;
    std::string bytes;
    std::string_view sha1;
};

// gzip of "abc" with no name and time 0.
const std::string kGzipAbc(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x4c\x4a\x06\x00\xc2\x41\x24\x35\x03\x00\x00"
    "\x00",
    23);
// Expected both for a plain file holding "abc" and for a gzip file whose content is "abc".
constexpr std::string_view kSha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Works on its own copy, so the shared constant stays whole. from_end counts from 1 for the last
// byte and must not exceed the size. XOR with 0x55 changes any byte: in the 23-byte kGzipAbc, 6
// picks index 17, inside the four checksum bytes at 15 to 18, and turns 0x24 into 0x71.
std::string with_byte_flipped(std::string bytes, size_t from_end) {
    bytes[bytes.size() - from_end] ^= 0x55;
    return bytes;
}

class PageFileSha1Test : public ::testing::TestWithParam<Sha1Case> {};

TEST_P(PageFileSha1Test, FollowsTheGzipRule) {
    const Sha1Case& c = GetParam();
    EXPECT_EQ(page_file_sha1(c.path, c.bytes), c.sha1);
}

// The name decides, not the bytes: under a name ending in ".gz" the content is digested, while the
// same bytes under ".json" are digested as they stand. A ".gz" file must be exactly one whole gzip
// member. Cutting 4 bytes removes the length field at its end, and a wrong checksum, an extra "x"
// or a second member is refused too. An empty plain file has a digest, an empty ".gz" file has
// none.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageFileSha1Test,
    ::testing::Values(
        Sha1Case{"PlainFile", "index.html", "abc", kSha1Abc},
        Sha1Case{"EmptyPlainFile", "robots.txt", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        Sha1Case{"GzipFileOverItsContent", "recipes/snes/82CEEE3A.json.gz", kGzipAbc, kSha1Abc},
        Sha1Case{"GzipBytesUnderAPlainName", "recipes/snes/82CEEE3A.json", kGzipAbc,
                 "0356d1f2a3780e99e3a382c7fbcd5655cef8a75b"},
        Sha1Case{"TruncatedGzip", "a.gz", kGzipAbc.substr(0, kGzipAbc.size() - 4), ""},
        Sha1Case{"GzipWithABadChecksum", "a.gz", with_byte_flipped(kGzipAbc, 6), ""},
        Sha1Case{"GzipFollowedByMore", "a.gz", kGzipAbc + "x", ""},
        Sha1Case{"TwoGzipMembers", "a.gz", kGzipAbc + kGzipAbc, ""},
        Sha1Case{"NotGzipAtAll", "a.gz", "abc", ""}, Sha1Case{"EmptyGzipFile", "a.gz", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// About three million bytes, far more than the other cases, so content that is unpacked piece by
// piece must reach the digest complete and in order. The numbers jump about (0, 7919, 15838 and so
// on, with 2944 after 95028), which keeps the text from being one short repeated pattern.
TEST(PageFileSha1, DigestsLargeGzipContentWhole) {
    std::string content;
    for (uint64_t i = 0; content.size() < 3'000'000; ++i) {
        content += std::to_string(i * 7919 % 100003) + ",";
    }
    EXPECT_EQ(page_file_sha1("big.json.gz", testing::gzip(content)),
              page_file_sha1("big.json", content));
}

// The argument is the folder; the name "version.json" is added by the function.
TEST(ReadBuildList, ReadsTheFoldersVersionJson) {
    TempFolder folder;
    write_file(folder.path() / "version.json", R"({"built": "b", "recipes": 3})");
    const auto list = read_build_list(folder.path());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->built, "b");
    EXPECT_EQ(list->recipes, 3u);
}

TEST(ReadBuildList, GivesNothingForAMissingBrokenOrUnreadableList) {
    TempFolder folder;
    EXPECT_FALSE(read_build_list(folder.path() / "missing"));
    // Here the folder exists but holds no "version.json".
    EXPECT_FALSE(read_build_list(folder.path()));
    write_file(folder.path() / "broken" / "version.json", R"({"built": "b")");
    EXPECT_FALSE(read_build_list(folder.path() / "broken"));
    for (const auto& kind : testing::kNotRegularFiles) {
        SCOPED_TRACE(kind.name);
        // A fresh folder for each kind, because all of them are made under the same name.
        TempFolder unreadable;
        kind.make(unreadable / "version.json");
        EXPECT_FALSE(read_build_list(unreadable.path()));
    }
}

// Covers files at several depths, empty folders and both sorts of symbolic link in one tree.
TEST(ListFilesRecursively, AppendsEveryNonFolderEntryBelowTheFolderWithoutFollowingLinks) {
    TempFolder folder;
    const fs::path root = folder.path() / "web-next";
    const fs::path elsewhere = folder.path() / "elsewhere";
    write_file(root / "index.html", "");
    write_file(root / "recipes" / "snes" / "A.json.gz", "");
    write_file(root / "recipes" / "n64" / "B.json.gz", "");
    // Neither of these folders may appear in the result, since they hold no files.
    fs::create_directories(root / "empty" / "deeper");
    write_file(elsewhere / "linked.txt", "");
    // The link itself is listed as one entry; linked.txt behind it must not be, or the listing
    // would leave the root.
    fs::create_directory_symlink(elsewhere, root / "link");
    // A link whose target does not exist is still an entry and has to be listed.
    fs::create_symlink(folder.path() / "nowhere", root / "dangling");

    // The entry already present shows that the function appends and does not clear the caller's
    // vector.
    std::vector<fs::path> files{"kept"};
    list_files_recursively(root, files);
    // front() and begin() + 1 below need at least one element.
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.front(), "kept");
    // Folders are read in no fixed order, so the new entries are sorted before comparing; the
    // first is left out to keep its place.
    std::sort(files.begin() + 1, files.end());
    const std::vector<fs::path> expected{
        "kept",
        root / "dangling",
        root / "index.html",
        root / "link",
        root / "recipes" / "n64" / "B.json.gz",
        root / "recipes" / "snes" / "A.json.gz",
    };
    EXPECT_EQ(files, expected);
}

// A missing path and a plain file both count as folders without entries: the call returns normally
// and the vector stays as it was.
TEST(ListFilesRecursively, AddsNothingForAFolderThatCannotBeListed) {
    TempFolder folder;
    write_file(folder.path() / "file", "");
    std::vector<fs::path> files;
    list_files_recursively(folder.path() / "missing", files);
    list_files_recursively(folder.path() / "file", files);
    EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace cartola
