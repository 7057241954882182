#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "support/temp_folder.h"
#include "support/test_files.h"

extern char** environ;

namespace cartola::testing {
namespace {

using namespace std::chrono_literals;

// Runs the crash child in `mode` with `folder` as its data folder. Gives its exit status, or
// -signal when a signal ended it, or nothing when it still ran at the deadline (it is then
// killed): a crash report that hangs fails the test instead of the test hanging.
std::optional<int> run_crash_child(const std::string& mode, const std::string& folder) {
    const std::string program = CARTOLA_CRASH_CHILD;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode.c_str()),
                    const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

struct CrashCase {
    const char* mode;
    const char* description;     // how the crash line's description starts
    bool innermost_frame_known;  // the child names the function the trace must start in
};

class CrashHookTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashHookTest, CrashIsLoggedWithItsStackTraceAndEndsWithStatus101) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer replaces the allocator and takes fatal signals and stack overflows for its
    // own report, which is what a sanitized build is for; the shell's own crash path is
    // proven in the plain build.
    GTEST_SKIP() << "the sanitizer reports these crashes itself";
#endif
    const CrashCase& crash = GetParam();
    TempFolder folder;
    EXPECT_EQ(run_crash_child(crash.mode, folder.text()), 101) << "nothing: it hung";

    const std::string log = read_text(folder / "log.txt");
    const auto lines = split_lines(log);
    ASSERT_FALSE(lines.empty()) << "no crash line";
    // One entry: the stamped crash line, then the frames on lines of their own.
    ASSERT_GE(lines[0].size(), 14u);
    const std::string message = lines[0].substr(14);
    EXPECT_TRUE(message.starts_with(std::string("CRASH: ") + crash.description)) << log;
    ASSERT_GE(lines.size(), 3u) << log;
    const std::regex frame(R"(^  #(\d+) 0x[0-9a-f]+( .+)?( \(([^()]+)\+0x([0-9a-f]+)\))?$)");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(lines[i], parts, frame)) << lines[i];
        EXPECT_EQ(parts[1], std::to_string(i - 1)) << lines[i];
    }
    if (crash.innermost_frame_known) {
        // The innermost frame lies inside the function that crashed, a few bytes into it.
        const std::regex in_child(R"(^  #0 0x[0-9a-f]+ \(crash_child\+0x([0-9a-f]+)\)$)");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(lines[1], parts, in_child)) << log;
        const uint64_t offset = std::stoull(parts[1], nullptr, 16);
        const uint64_t function =
            std::stoull(read_text(folder / "expected-frame.txt"), nullptr, 16);
        EXPECT_GE(offset, function) << log;
        EXPECT_LT(offset, function + 4096) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashHookTest,
    ::testing::Values(
        // A crash while another thread holds the allocator's lock: a report that allocates
        // waits for that lock forever.
        CrashCase{"segv-while-allocator-locked",
                  "signal SIGSEGV (Segmentation fault) at address 0x0", true},
        // A stack overflow leaves no stack for the handler but the thread's own signal stack.
        CrashCase{"worker-stack-overflow", "signal SIGSEGV (Segmentation fault) at address 0x",
                  true},
        CrashCase{"main-stack-overflow", "signal SIGSEGV (Segmentation fault) at address 0x", true},
        CrashCase{"worker-uncaught-exception", "uncaught exception: boom on a worker", false}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.mode)) {
            if (c != '-') {
                name += c;
            }
        }
        return name;
    });

}  // namespace
}  // namespace cartola::testing
