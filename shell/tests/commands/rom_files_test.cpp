#include "commands/rom_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "commands/scan_progress.h"

namespace cartola {
namespace {

TEST(IsRomFile, TellsRomNamesByTheirExtension) {
    struct Case {
        std::string path;
        bool rom;
    };
    const Case cases[] = {
        {"/roms/Game.SFC", true},
        {"/roms/ROM.Z64", true},
        {"/roms/pack.zip", true},
        {"sonic.md", true},
        {"tetris.gb", true},
        {"Tetris.Gb", true},
        {"a.nes", true},
        {"x.unh", true},
        {"x.fds", true},
        {"x.smc", true},
        {"x.swc", true},
        {"x.fig", true},
        {"x.gen", true},
        {"x.bin", true},
        {"x.pce", true},
        {"x.sgx", true},
        {"x.gbc", true},
        {"x.sgb", true},
        {"x.v64", true},
        {"x.n64", true},
        {"x.gba", true},
        {"x.agb", true},
        {"..nes", true},
        {"/roms/.hidden.nes", true},
        // Only the last extension counts.
        {"game.sfc.bak", false},
        {"game.bak.sfc", true},
        {"game.nds", false},
        {"game.7z", false},
        {"game.smd", false},
        // Two letters are known only as "md" and "gb"; one letter or four never match.
        {"game.g", false},
        {"game.gbaa", false},
        {"game.nes4", false},
        {"game.m", false},
        // A byte that no known extension holds, a NUL among them, makes no match.
        {std::string("game.\0gb", 8), false},
        {std::string("game.\0md", 8), false},
        // A name whose only dot is its first character has no extension.
        {".gb", false},
        {"/roms/.nes", false},
        {"name.", false},
        {"name", false},
        {"..", false},
        {"/roms/..", false},
        {".", false},
        {"", false},
        {"/roms/game.nes/", false},
        // Dots in the folders above play no part.
        {"/roms.nes/readme", false},
        {"/my.games/sfc", false},
        {"/my.games/x.sfc", true},
        // Upper-case letters outside ASCII are not folded, and bytes that are not UTF-8 match
        // nothing.
        {"game.N\xC3\x89S", false},
        {"game.n\xff"
         "s",
         false},
        {"game.\xff\xfe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_rom_file(c.path), c.rom) << '"' << c.path << '"';
    }
}

TEST(MakeRomFile, TakesTheTextFormsOfPathAndName) {
    struct Case {
        std::string path;
        uint64_t size;
        RomFile expected;
    };
    const Case cases[] = {
        {"/roms/sub/Game.SFC", 7, {"/roms/sub/Game.SFC", "Game.SFC", 7}},
        {"Game.nes", 0, {"Game.nes", "Game.nes", 0}},
        {"/roms/b\xff.nes", 1, {"/roms/b\xEF\xBF\xBD.nes", "b\xEF\xBF\xBD.nes", 1}},
        {"/r\xc3/ok.gb", 2, {"/r\xEF\xBF\xBD/ok.gb", "ok.gb", 2}},
        {"/roms/", 3, {"/roms/", "", 3}},
        {"/roms/..", 4, {"/roms/..", "", 4}},
        {"/roms/\xC3\xA9t\xC3\xA9.md", kRomSizeLimit, {"/roms/été.md", "été.md", kRomSizeLimit}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make_rom_file(c.path, c.size), c.expected) << c.path;
    }
}

TEST(SerialiseRomFiles, WritesTheFieldsInRecordOrderAndEscapesTexts) {
    EXPECT_EQ(serialise_rom_files({}), "[]");
    const std::vector<RomFile> files = {
        {"/roms/a.nes", "a.nes", 40976},
        {"/roms/\"q\"\\\n.gb", "\"q\"\\\n.gb", 0},
        {"/roms/\xC3\xA9.md", "\xC3\xA9.md", 18446744073709551615u},
    };
    EXPECT_EQ(serialise_rom_files(files),
              R"([{"path":"/roms/a.nes","name":"a.nes","size":40976},)"
              R"({"path":"/roms/\"q\"\\\n.gb","name":"\"q\"\\\n.gb","size":0},)"
              "{\"path\":\"/roms/\xC3\xA9.md\",\"name\":\"\xC3\xA9.md\","
              "\"size\":18446744073709551615}]");

    // What a JSON reader makes of it is the list itself.
    const auto parsed = nlohmann::json::parse(serialise_rom_files(files));
    ASSERT_EQ(parsed.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(parsed[i]["path"], files[i].path);
        EXPECT_EQ(parsed[i]["name"], files[i].name);
        EXPECT_EQ(parsed[i]["size"].get<uint64_t>(), files[i].size);
    }
}

TEST(SerialiseScanProgress, WritesTheFieldsInRecordOrder) {
    EXPECT_EQ(serialise_scan_progress({0, 0, true}), R"({"dirs":0,"files":0,"done":true})");
    EXPECT_EQ(serialise_scan_progress({2041, 200000, false}),
              R"({"dirs":2041,"files":200000,"done":false})");
}

}  // namespace
}  // namespace cartola
