#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <nlohmann/json.hpp>

#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

// The real player page of the program: it scans the ROM folders at start, reads every ROM
// through read_rom, and the seen list then keeps a second start from offering them again.
TEST_F(WindowTest, PlayerPageReadsEveryRomOnceAndTheNextStartOffersNoneAgain) {
    const fs::path roms = m_program->root() / "roms";
    fs::create_directories(roms / "sub");
    write_file(roms / "a.sfc", "snes");
    write_file(roms / "sub" / "b.gb", std::string(5000, 'b'));
    write_file(roms / "C.NES", "nes!");
    write_file(roms / "we\"ird\\name.md", "genesis");
    write_file(roms / "notes.txt", "not a rom");
    write_file(m_program->root() / "elsewhere.sfc", "outside");
    fs::create_symlink(m_program->root() / "elsewhere.sfc", roms / "link.sfc");
    ::mkfifo((roms / "pipe.gba").c_str(), 0644);
    {
        // Over 512 MiB: never offered. Sparse, so it costs no disk.
        write_file(roms / "huge.n64", "");
        fs::resize_file(roms / "huge.n64", (uint64_t{1} << 29) + 1);
    }
    fs::create_directories(m_program->data_folder());
    write_file(m_program->data_folder() / "settings.json",
               nlohmann::json{{"folders", {roms.string()}}, {"updateCheck", false}}.dump());

    {
        auto shell = start();
        ASSERT_TRUE(wait_for_window(*shell));
        ASSERT_TRUE(wait_for_log_line("page: load queue done: 4 read, 0 not read", 60s))
            << read_text(m_program->data_folder() / "log.txt");
        ASSERT_EQ(close_and_wait(*shell), 0);
    }
    const fs::path seen_file = m_program->data_folder() / "seen.json";
    const auto seen = nlohmann::json::parse(read_text(seen_file));
    std::set<std::string> paths;
    for (const auto& [path, entry] : seen.items()) {
        paths.insert(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(entry, nlohmann::json::array({st.st_size, st.st_mtim.tv_sec})) << path;
    }
    const std::set<std::string> expected{(roms / "C.NES").string(), (roms / "a.sfc").string(),
                                         (roms / "sub" / "b.gb").string(),
                                         (roms / "we\"ird\\name.md").string()};
    EXPECT_EQ(paths, expected);
    const auto lines = log_lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const auto& line) {
                               return message_of(line) ==
                                      "1 file(s) over 512 MB left out (not ROMs the page plays)";
                           }),
              lines.end());

    const std::string seen_before = read_text(seen_file);
    {
        auto shell = start();
        ASSERT_TRUE(wait_for_window(*shell));
        ASSERT_TRUE(wait_for_log_line("scan found 0 ROM file(s) to read in 0.0 s", 60s))
            << read_text(m_program->data_folder() / "log.txt");
        ASSERT_EQ(close_and_wait(*shell), 0);
    }
    EXPECT_EQ(read_text(seen_file), seen_before);
    for (const auto& line : log_lines()) {
        EXPECT_FALSE(message_of(line).starts_with("read ")) << line;
    }
}

// Without waiting for the end of the run: the saver thread writes the seen list within 20
// seconds of a read.
TEST_F(WindowTest, SeenListIsSavedWhileTheProgramRuns) {
    plant_one_rom();
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_log_line("page: load queue done: 1 read, 0 not read", 60s));
    const fs::path seen_file = m_program->data_folder() / "seen.json";
    EXPECT_TRUE(eventually([&] { return fs::exists(seen_file); }, 45s));
    EXPECT_TRUE(shell->running());
    EXPECT_EQ(nlohmann::json::parse(read_text(seen_file)).size(), 1u);
    ASSERT_EQ(close_and_wait(*shell), 0);
}

// A whole collection's seen list loads while the window and the page start. The page's scan
// right after start-up waits for the whole list: the two ROMs it marks as read are left out,
// and the one it does not know, or knows with another size, is offered.
TEST_F(WindowTest, ScanRightAfterStartWaitsForAWholeCollectionsSeenList) {
    const fs::path roms = m_program->root() / "roms";
    fs::create_directories(roms);
    write_file(roms / "read.sfc", "read before");
    write_file(roms / "also read.gb", "read before too");
    write_file(roms / "changed.nes", "grew since it was read");
    write_file(roms / "new.md", "never read");
    auto entry = [](const fs::path& file, int64_t size_change) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return "[" + std::to_string(st.st_size + size_change) + "," +
               std::to_string(st.st_mtim.tv_sec) + "]";
    };
    std::string seen = "{";
    for (int i = 0; i < 1'000'000; ++i) {
        seen += "\"/media/collection/system " + std::to_string(i % 40) + "/game " +
                std::to_string(i) + ".sfc\":[" + std::to_string(1024 + i) + ",1700000000],";
    }
    seen += "\"" + (roms / "read.sfc").string() + "\":" + entry(roms / "read.sfc", 0) + ",";
    seen += "\"" + (roms / "also read.gb").string() + "\":" + entry(roms / "also read.gb", 0) + ",";
    seen += "\"" + (roms / "changed.nes").string() + "\":" + entry(roms / "changed.nes", -5) + "}";
    fs::create_directories(m_program->data_folder());
    write_file(m_program->data_folder() / "seen.json", seen);
    write_file(m_program->data_folder() / "settings.json",
               nlohmann::json{{"folders", {roms.string()}}, {"updateCheck", false}}.dump());
    const fs::path staged = m_program->data_folder() / "web-next";
    write_file(staged / "index.html", R"(<!doctype html><meta charset="utf-8"><script>
const shell = window.__CARTOLA__;
shell.invoke('scan', {all: false}).then(
  (files) => shell.invoke('page_log', {msg: 'scan answer ' +
                                       JSON.stringify(files.map((file) => file.name).sort())}),
  (error) => shell.invoke('page_log', {msg: 'scan refused ' + error}));
</script>)");
    write_file(staged / "version.json",
               R"({"built": "2999-01-01T00:00:00.000Z", "recipes": 0, "files": {}})");

    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_log_line(R"(page: scan answer ["changed.nes","new.md"])", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_EQ(close_and_wait(*shell), 0);
    // Nothing was read, so the list on disk is the one the program found.
    EXPECT_EQ(read_text(m_program->data_folder() / "seen.json"), seen);
}

}  // namespace
}  // namespace cartola::testing
