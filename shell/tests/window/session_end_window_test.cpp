#include <signal.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "window_fixture.h"

namespace cartola::testing {
namespace {

namespace fs = std::filesystem;

// A logout or shutdown (SIGTERM, SIGHUP) and Ctrl+C in a terminal (SIGINT) end the program as
// closing its window does: the seen list of the run is saved, the log's last line is
// "Cartola closed" and the exit status is 0.
class SessionEndTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionEndTest, SignalEndsTheProgramLikeClosingTheWindow) {
    const fs::path rom = plant_one_rom();
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_log_line("page: load queue done: 1 read, 0 not read", 60s))
        << read_text(m_program->data_folder() / "log.txt");
    // The saver thread writes the list only 20 seconds after start, so what is there after
    // the signal was written by the program's end.
    const fs::path seen_file = m_program->data_folder() / "seen.json";
    ASSERT_FALSE(fs::exists(seen_file)) << "the saver thread was first; the ROM was read too late";

    ASSERT_EQ(::kill(shell->pid(), GetParam()), 0);
    EXPECT_EQ(shell->wait_for_exit(30s), 0);

    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(message_of(lines.back()), "Cartola closed")
        << read_text(m_program->data_folder() / "log.txt");
    ASSERT_TRUE(fs::exists(seen_file));
    const auto seen = nlohmann::json::parse(read_text(seen_file));
    EXPECT_TRUE(seen.contains(rom.string())) << seen.dump();
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string("SIG") + ::sigabbrev_np(info.param);
                         });

}  // namespace
}  // namespace cartola::testing
