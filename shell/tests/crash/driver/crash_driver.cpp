// The program the crash trials kill. It runs the shell's own save, stage and install code in a
// loop on a data folder, and reports each change on its standard output as soon as it is
// complete, so that the harness knows after a kill which change was the last to finish:
//
//   crash_driver settings|seen DATA_FOLDER
//   crash_driver stage|install DATA_FOLDER SITE_ORIGIN AUTHORITY_FILE
//
// The build trials download their builds with apply_update from the harness's HTTPS site on
// 127.0.0.1, whose certificate authority is AUTHORITY_FILE.
//
// Lines: "ready N" once the data folder is loaded (N is the change it holds, -1 for none),
// then "begin N US" where a change starts with something worth telling apart, "done N US",
// "staged N US" or "installed N US" when change N is complete (US: microseconds since ready),
// and "failed TEXT" before it ends with status 1 when the shell's code reports a failure.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "builds/page_build.h"
#include "builds/update.h"
#include "platform/http_client.h"
#include "startup/log.h"
#include "startup/state.h"
#include "support/state_maker.h"
#include "trial_records.h"

namespace {

namespace fs = std::filesystem;
using namespace cartola;
using namespace cartola::crash_trials;

std::chrono::steady_clock::time_point g_ready_at;

void report(const std::string& line) {
    // One write per line, straight to the pipe: a line that was written before the kill is
    // there for the harness to read, and no buffer in this process can hold one back.
    const std::string text = line + "\n";
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n <= 0) {
            std::_Exit(2);
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

void report_ready(int64_t n) {
    g_ready_at = std::chrono::steady_clock::now();
    report("ready " + std::to_string(n));
}

long long micros_since_ready() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 g_ready_at)
        .count();
}

[[noreturn]] void fail(const std::string& text) {
    report("failed " + text);
    std::_Exit(1);
}

int run_settings(const fs::path& data_folder) {
    auto state = testing::make_state(data_folder);
    state->settings = load_settings(data_folder);
    int64_t n = settings_change(state->settings).value_or(-1);
    report_ready(n);
    for (;;) {
        ++n;
        {
            std::lock_guard guard(state->settings_lock);
            state->settings = settings_for(n);
        }
        if (auto saved = save_settings(*state); !saved) {
            fail(saved.error().text);
        }
        report("done " + std::to_string(n) + " " + std::to_string(micros_since_ready()));
    }
}

int run_seen(const fs::path& data_folder) {
    auto state = testing::make_state(data_folder);
    state->seen = load_seen_list(data_folder);
    int64_t n = seen_change(state->seen).value_or(-1);
    report_ready(n);
    for (;;) {
        ++n;
        {
            std::lock_guard guard(state->seen_lock);
            apply_seen_change(state->seen, n);
        }
        state->seen_changed = true;
        // A failure shows as "could not save seen.json: " in the log, which the harness reads.
        save_seen_list(*state);
        report("done " + std::to_string(n) + " " + std::to_string(micros_since_ready()));
    }
}

// The download itself: the site serves build n under the base address ORIGIN/bN, so that each
// staging fetches a newer build than the last.
void stage_build(State& state, const UpdateSite& site, int64_t n) {
    UpdateSite build_site = site;
    build_site.base += "/b" + std::to_string(n);
    auto staged = apply_update(state, build_site);
    if (!staged || !*staged) {
        fail(staged ? "apply_update answered false for build " + std::to_string(n)
                    : staged.error().text);
    }
}

int run_builds(const fs::path& data_folder, const UpdateSite& site, bool install) {
    const EmbeddedBuild embedded;
    // What start-up does: a staged build is installed, and the newer of "web" and the embedded
    // build is the one in force.
    const PageBuildChoice choice = choose_page_build(data_folder, embedded);
    auto state = testing::make_state(data_folder);
    state->current_build = choice.current;
    state->page_folder->folder = choice.page_folder;
    state->build_updated = choice.updated;
    int64_t n = build_number(choice.current.built).value_or(0);
    report_ready(n);
    for (;;) {
        ++n;
        report("begin " + std::to_string(n) + " " + std::to_string(micros_since_ready()));
        stage_build(*state, site, n);
        report("staged " + std::to_string(n) + " " + std::to_string(micros_since_ready()));
        if (install) {
            if (!switch_to_staged_build(*state)) {
                fail("build " + std::to_string(n) + " was not installed");
            }
            report("installed " + std::to_string(n) + " " + std::to_string(micros_since_ready()));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr,
                     "usage: crash_driver settings|seen DATA_FOLDER\n"
                     "       crash_driver stage|install DATA_FOLDER SITE_ORIGIN AUTHORITY_FILE\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    const fs::path data_folder = argv[2];
    fs::create_directories(data_folder);
    open_log(data_folder);
    if (mode == "settings") {
        return run_settings(data_folder);
    }
    if (mode == "seen") {
        return run_seen(data_folder);
    }
    if ((mode == "stage" || mode == "install") && argc == 5) {
        const UpdateSite site{
            .base = argv[3],
            .agent = std::make_shared<platform::HttpAgent>(
                platform::HttpAgentOptions{.user_agent = kUpdateUserAgent, .ca_file = argv[4]}),
        };
        return run_builds(data_folder, site, mode == "install");
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
