// Crash trials: the driver runs the shell's saves, its staging of a downloaded build and its
// install of one in a loop and is killed (SIGKILL) at a random moment; then the shell's own
// loaders look at the data folder as a fresh start would. Every file must be whole, the last
// change the driver reported complete must be there (or the one it was making), and a staged
// build must be whole or absent. The moments are random; a failure prints the seed, and
// CARTOLA_CRASH_SEED=N runs the same moments again. CARTOLA_CRASH_TRIALS=N runs N trials of
// each kind instead of the usual number.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "builds/page_build.h"
#include "builds/page_file_provider.h"
#include "support/https_server.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/test_tls.h"
#include "trial_records.h"

extern char** environ;

namespace cartola::crash_trials {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::read_file;
using testing::read_text;

constexpr int kTrialsPerKind = 250;
// The trials of one kind stop after this long, however many have run, so that a slow machine
// (or a sanitized build) still finishes in bounded time.
constexpr auto kTimeBudget = 40s;

int trials_per_kind() {
    if (const char* text = std::getenv("CARTOLA_CRASH_TRIALS")) {
        return std::max(1, std::atoi(text));
    }
    return kTrialsPerKind;
}

uint64_t seed() {
    static const uint64_t chosen = []() -> uint64_t {
        if (const char* text = std::getenv("CARTOLA_CRASH_SEED")) {
            return std::strtoull(text, nullptr, 10);
        }
        return static_cast<uint64_t>(std::random_device{}());
    }();
    return chosen;
}

// One line of the driver: its word and its numbers.
struct Report {
    std::string word;
    int64_t n = 0;
    int64_t micros = 0;
};

Report parse_report(const std::string& line) {
    Report report;
    std::istringstream in(line);
    in >> report.word >> report.n >> report.micros;
    return report;
}

// What one run of the driver reported before it was killed.
struct Reports {
    std::vector<Report> lines;
    std::string failure;  // the text of a "failed" line

    // The number of the last line with this word, if any.
    std::optional<int64_t> last(const std::string& word) const {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->word == word) {
                return it->n;
            }
        }
        return std::nullopt;
    }
    const Report& back() const { return lines.back(); }
};

// The driver on one data folder, killed when the trial says so.
class Driver {
  public:
    explicit Driver(std::vector<std::string> arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        m_output = UniqueFd(fds[0]);
        UniqueFd write_end(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
        const std::string program = CARTOLA_CRASH_DRIVER;
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int error =
            ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            throw std::runtime_error("could not start the crash driver");
        }
    }
    ~Driver() { kill_and_wait(); }

    // Reads lines until one starts with `word`; false when the driver ends or the deadline
    // passes first.
    bool wait_for(const std::string& word, std::chrono::milliseconds deadline) {
        const auto end = Clock::now() + deadline;
        for (;;) {
            for (; m_scanned < m_reports.lines.size(); ++m_scanned) {
                if (m_reports.lines[m_scanned].word == word) {
                    ++m_scanned;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left <= 0ms || !read_some(static_cast<int>(left.count()))) {
                return false;
            }
        }
    }

    // Kills the driver, waits for it and reads what it wrote before it died.
    const Reports& kill_and_wait() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
            while (read_some(10'000)) {
            }
        }
        return m_reports;
    }

  private:
    // Reads what is there within `timeout_ms`; false at the end of the output or on timeout.
    bool read_some(int timeout_ms) {
        pollfd ready{m_output.get(), POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_output.get(), buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            const std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            Report report = parse_report(line);
            if (report.word == "failed") {
                m_reports.failure = line.substr(7);
            }
            m_reports.lines.push_back(std::move(report));
        }
        return true;
    }

    pid_t m_pid = -1;
    UniqueFd m_output;
    std::string m_pending;
    Reports m_reports;
    size_t m_scanned = 0;
};

// How a fresh start finds the data folder after a kill, for each kind of trial. A check
// fails the test with a message of its own; `mid_way` is set when the files show that the
// kill landed inside the work (a temporary file or a staged build left behind).
class TrialKind {
  public:
    virtual ~TrialKind() = default;
    virtual std::string mode() const = 0;
    virtual std::vector<std::string> driver_arguments(const fs::path& data_folder) const {
        return {mode(), data_folder.string()};
    }
    // The line after which the moment of the kill is drawn.
    virtual std::string start_word() const { return "ready"; }
    // The line that ends one change, whose times give the length of a change.
    virtual std::string change_word() const { return "done"; }
    virtual void check(const fs::path& data_folder, const Reports& reports, bool& mid_way) = 0;
};

// The last change reported complete, or the one the data folder held at the driver's start.
int64_t last_complete(const Reports& reports, const std::string& word) {
    return reports.last(word).value_or(reports.lines.front().n);
}

class SettingsTrials final : public TrialKind {
  public:
    std::string mode() const override { return "settings"; }
    void check(const fs::path& data_folder, const Reports& reports, bool& mid_way) override {
        const int64_t last = last_complete(reports, "done");
        mid_way = fs::exists(data_folder / "settings.tmp");
        const auto text = read_file(data_folder / "settings.json");
        if (!text) {
            ASSERT_EQ(last, -1) << "settings.json is gone after change " << last;
            return;
        }
        const auto parsed = parse_settings(*text);
        ASSERT_TRUE(parsed) << "settings.json is not whole after change " << last << ":\n" << *text;
        const auto change = settings_change(*parsed);
        ASSERT_TRUE(change && (*change == last || *change == last + 1))
            << "settings.json holds change " << change.value_or(-2) << " after change " << last;
        EXPECT_EQ(load_settings(data_folder), *parsed);
    }
};

class SeenTrials final : public TrialKind {
  public:
    std::string mode() const override { return "seen"; }
    void check(const fs::path& data_folder, const Reports& reports, bool& mid_way) override {
        const int64_t last = last_complete(reports, "done");
        mid_way = fs::exists(data_folder / "seen.tmp");
        const std::string log = read_text(data_folder / "log.txt");
        ASSERT_EQ(log.find("could not save seen.json"), std::string::npos) << log;
        const auto text = read_file(data_folder / "seen.json");
        if (!text) {
            ASSERT_EQ(last, -1) << "seen.json is gone after change " << last;
            return;
        }
        const auto parsed = parse_seen_list(*text);
        ASSERT_TRUE(parsed) << "seen.json is not whole after change " << last;
        const auto change = seen_change(*parsed);
        ASSERT_TRUE(change && (*change == last || *change == last + 1))
            << "seen.json holds change " << change.value_or(-2) << " after change " << last;
        EXPECT_EQ(seen_change(load_seen_list(data_folder)), change);
    }
};

// The update site of the build trials, on 127.0.0.1: build n under "/bN", its build list at
// "/bN/version.json" and its page files beside it.
class TrialSite {
  public:
    explicit TrialSite(const fs::path& folder)
        : m_authority(folder, "crash-trials-authority"),
          m_server(m_authority.issue_for_loopback("site"),
                   [this](const testing::HttpRequest& request) { return reply_to(request); }) {}

    std::string origin() const { return m_server.origin(); }
    const fs::path& authority_file() const { return m_authority.certificate_file(); }

  private:
    testing::HttpReply reply_to(const testing::HttpRequest& request) {
        const std::string& target = request.target;
        const size_t slash = target.find('/', 1);
        const auto n = target.starts_with("/b") && slash != std::string::npos
                           ? build_number_of_site_path(target.substr(2, slash - 2))
                           : std::nullopt;
        if (!n) {
            return testing::HttpReply::with_status(404);
        }
        const std::string path = target.substr(slash + 1);
        std::lock_guard guard(m_lock);
        if (m_build_number != *n) {
            m_files = build_files(*n);
            m_files["version.json"] = serialise_build_list(build_list(*n));
            m_build_number = *n;
        }
        const auto found = m_files.find(path);
        if (found == m_files.end()) {
            return testing::HttpReply::with_status(404);
        }
        return testing::HttpReply::ok(found->second);
    }

    static std::optional<int64_t> build_number_of_site_path(const std::string& text) {
        char* end = nullptr;
        const long long n = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || n <= 0) {
            return std::nullopt;
        }
        return n;
    }

    testing::TestAuthority m_authority;
    std::mutex m_lock;
    int64_t m_build_number = -1;
    PageFiles m_files;  // of m_build_number, the build last asked for
    testing::HttpsServer m_server;
};

// The checks of the two build trials: the staged build, then what a fresh start shows.
class BuildTrials : public TrialKind {
  public:
    std::vector<std::string> driver_arguments(const fs::path& data_folder) const override {
        return {mode(), data_folder.string(), m_site.origin(), m_site.authority_file().string()};
    }

  protected:
    BuildTrials() {
        // The driver reaches the site directly, whatever proxy the environment names.
        for (const char* name :
             {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
            ::unsetenv(name);
        }
    }

    // A staged build is whole when every file it lists is in "web-next" with its SHA-1, or was
    // left out because the build in force holds it unchanged, and nothing else is there. While
    // it is installed, the files that were moved already lie in "web".
    static void expect_whole_staged_build(const fs::path& next, const BuildList& staged,
                                          const BuildList& in_force,
                                          const std::optional<fs::path>& moved_to = {}) {
        for (const auto& [path, sha1] : staged.files) {
            auto bytes = read_file(next / path);
            if (!bytes && moved_to) {
                bytes = read_file(*moved_to / path);
            }
            if (bytes) {
                EXPECT_EQ(page_file_sha1(path, *bytes), sha1)
                    << path << " of staged build " << staged.built << " is not whole";
            } else {
                const auto kept = in_force.files.find(path);
                EXPECT_TRUE(kept != in_force.files.end() && kept->second == sha1)
                    << path << " of staged build " << staged.built << " is missing";
            }
        }
        std::vector<fs::path> present;
        list_files_recursively(next, present);
        for (const fs::path& file : present) {
            const std::string path = file.lexically_relative(next).string();
            EXPECT_TRUE(path == "version.json" || staged.files.contains(path))
                << path << " lies in staged build " << staged.built << " but is not listed";
        }
    }

    // Starts as the shell does and checks that the build it shows is `expected` and that every
    // file of it is served whole, from "web" or from the embedded build. Gives what it shows.
    BuildList expect_fresh_start_shows(const fs::path& data_folder, int64_t expected) {
        const PageBuildChoice choice = choose_page_build(data_folder, *m_embedded);
        EXPECT_EQ(build_number(choice.current.built), expected);
        auto cell = std::make_shared<PageFolderCell>();
        cell->folder = choice.page_folder;
        const PageFileProvider provider(m_embedded, cell);
        for (const auto& [path, sha1] : choice.current.files) {
            const auto bytes = provider.get(path);
            EXPECT_TRUE(bytes && page_file_sha1(path, *bytes) == sha1)
                << path << " of build " << choice.current.built << " is not served whole";
        }
        EXPECT_FALSE(fs::exists(data_folder / "web-next" / "version.json"));
        return choice.current;
    }

    std::shared_ptr<const EmbeddedBuild> m_embedded = std::make_shared<EmbeddedBuild>();
    BuildList m_in_force = build_list(0);
    testing::TempFolder m_site_folder;
    TrialSite m_site{m_site_folder.path()};
};

class StagingTrials final : public BuildTrials {
  public:
    std::string mode() const override { return "stage"; }
    std::string change_word() const override { return "staged"; }
    void check(const fs::path& data_folder, const Reports& reports, bool& mid_way) override {
        const fs::path next = data_folder / "web-next";
        const auto staged = read_build_list(next);
        const auto last_staged = reports.last("staged");
        const auto began = reports.last("begin");
        const bool between_builds = reports.back().word == "staged";
        mid_way = fs::exists(next) && !staged;
        int64_t shown = *build_number(m_in_force.built);
        if (staged) {
            const auto number = build_number(staged->built);
            ASSERT_TRUE(number && (number == last_staged || number == began))
                << "web-next holds " << staged->built;
            expect_whole_staged_build(next, *staged, m_in_force);
            shown = *number;
        } else {
            ASSERT_FALSE(between_builds)
                << "staged build " << *last_staged << " is gone, though nothing replaced it";
        }
        m_in_force = expect_fresh_start_shows(data_folder, shown);
    }
};

class InstallTrials final : public BuildTrials {
  public:
    std::string mode() const override { return "install"; }
    std::string start_word() const override { return "staged"; }
    std::string change_word() const override { return "installed"; }
    void check(const fs::path& data_folder, const Reports& reports, bool& mid_way) override {
        const fs::path next = data_folder / "web-next";
        const auto staged = read_build_list(next);
        // Once a build is staged it is kept: a fresh start finishes an install that a kill
        // cut short. A staging cut short leaves the installed build in force.
        const int64_t last_staged = reports.last("staged").value_or(reports.lines.front().n);
        const auto began = reports.last("begin");
        int64_t shown = last_staged;
        mid_way = staged && reports.back().word == "staged";
        if (staged) {
            const auto number = build_number(staged->built);
            ASSERT_TRUE(number && (number == last_staged || number == began))
                << "web-next holds " << staged->built;
            expect_whole_staged_build(next, *staged, m_in_force, data_folder / "web");
            shown = *number;
        }
        m_in_force = expect_fresh_start_shows(data_folder, shown);
    }
};

struct KindCase {
    const char* name;
    std::unique_ptr<TrialKind> (*make)();
};

// Names the case in test output.
void PrintTo(const KindCase& kind, std::ostream* out) {
    *out << kind.name;
}

template <class Kind>
std::unique_ptr<TrialKind> make_kind() {
    return std::make_unique<Kind>();
}

class CrashTrials : public ::testing::TestWithParam<KindCase> {};

TEST_P(CrashTrials, FreshStartFindsEveryFileWholeAndTheLastChangeKept) {
    const auto kind = GetParam().make();
    const testing::TempFolder root;
    const fs::path data_folder = root / "Cartola data";
    std::mt19937_64 random(seed() ^ std::hash<std::string>{}(kind->mode()));
    // The moment of the kill is drawn from up to three changes' length after the start line,
    // so that it falls into every part of a change; the length is learnt from earlier runs.
    std::chrono::microseconds change_length = 20ms;
    const auto started = Clock::now();
    int trials = 0;
    int mid_way_kills = 0;
    int64_t changes = 0;
    for (; trials < trials_per_kind() && Clock::now() - started < kTimeBudget; ++trials) {
        Reports reports;
        {
            Driver driver(kind->driver_arguments(data_folder));
            ASSERT_TRUE(driver.wait_for("ready", 30s))
                << "the driver did not start: " << driver.kill_and_wait().failure;
            if (kind->start_word() != "ready") {
                ASSERT_TRUE(driver.wait_for(kind->start_word(), 30s))
                    << driver.kill_and_wait().failure;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<int64_t>(0, 3 * change_length.count())(random)));
            reports = driver.kill_and_wait();
        }
        ASSERT_TRUE(reports.failure.empty()) << reports.failure;
        ASSERT_FALSE(reports.lines.empty());
        // The length of one change: from the line before each line that ends a change to that
        // line, by the times the driver reported.
        int64_t ends = 0;
        int64_t total_micros = 0;
        for (size_t i = 1; i < reports.lines.size(); ++i) {
            if (reports.lines[i].word == kind->change_word()) {
                ++ends;
                total_micros += reports.lines[i].micros - reports.lines[i - 1].micros;
            }
        }
        if (ends > 0) {
            change_length = std::chrono::microseconds(std::max<int64_t>(100, total_micros / ends));
        }
        changes += ends;
        bool mid_way = false;
        kind->check(data_folder, reports, mid_way);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
            FAIL() << "trial " << trials << " of " << kind->mode()
                   << " failed; CARTOLA_CRASH_SEED=" << seed() << " runs the same moments";
        }
        mid_way_kills += mid_way ? 1 : 0;
    }
    std::cout << kind->mode() << ": " << trials << " trials, " << changes << " changes completed, "
              << mid_way_kills << " kills left work half-done on disk\n";
    RecordProperty("trials", trials);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashTrials,
                         ::testing::Values(KindCase{"SettingsSave", make_kind<SettingsTrials>},
                                           KindCase{"SeenListSave", make_kind<SeenTrials>},
                                           KindCase{"StagingAnUpdate", make_kind<StagingTrials>},
                                           KindCase{"InstallingAnUpdate",
                                                    make_kind<InstallTrials>}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cartola::crash_trials
