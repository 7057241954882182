#include <signal.h>

#include "window_fixture.h"

namespace cartola::testing {
namespace {

using WebProcessTest = WindowTest;

// The shell's web processes, the page's among them (the engine may keep a spare one).
std::vector<pid_t> web_processes_of(const ShellProcess& shell) {
    std::vector<pid_t> found;
    eventually(
        [&] {
            found = shell.children_named("WebKitWebProces");
            return !found.empty();
        },
        30s);
    return found;
}

void kill_all(const std::vector<pid_t>& processes) {
    for (const pid_t process : processes) {
        ASSERT_EQ(::kill(process, SIGKILL), 0);
    }
}

size_t count_lines_ending(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& line) { return line.ends_with(text); }));
}

TEST_F(WebProcessTest, AKilledPageComesBackOnceAndThenTheWindowSaysWhy) {
    stage_page("window.__CARTOLA__.invoke('page_log', {msg: 'page up'});");
    auto shell = start();
    ASSERT_TRUE(wait_for_window(*shell));
    ASSERT_TRUE(wait_for_log_line("page: page up", 60s));

    // Killed once, the page is loaded again in a new process and calls the shell again.
    const auto first = web_processes_of(*shell);
    ASSERT_FALSE(first.empty());
    kill_all(first);
    ASSERT_TRUE(
        eventually([&] { return count_lines_ending(log_lines(), "page: page up") == 2; }, 60s))
        << read_text(m_program->data_folder() / "log.txt");
    EXPECT_EQ(count_lines_ending(log_lines(),
                                 "the page's process ended (it crashed); loading the page again"),
              1u);

    // Killed again soon after, it is not loaded a third time; the shell goes on.
    const auto second = web_processes_of(*shell);
    ASSERT_FALSE(second.empty());
    for (const pid_t process : second) {
        EXPECT_EQ(std::count(first.begin(), first.end(), process), 0);
    }
    kill_all(second);
    ASSERT_TRUE(
        wait_for_log_line("the page's process ended (it crashed) again soon after the "
                          "page was loaded again; not loading it again",
                          60s))
        << read_text(m_program->data_folder() / "log.txt");
    EXPECT_TRUE(eventually([&] { return shell->children_named("WebKitWebProces").empty(); }, 30s));
    EXPECT_TRUE(shell->running());
    EXPECT_EQ(count_lines_ending(log_lines(), "page: page up"), 2u);
    ASSERT_EQ(close_and_wait(*shell), 0);
}

}  // namespace
}  // namespace cartola::testing
