// Start-up benchmark: the time from starting a program to its page's first request, and the
// resident memory of its own process once the page is loaded, for the shell and for a bare
// WebKitGTK window serving the same page from a custom scheme. Both read the page from a
// folder on disk, and the moment that file is opened is the page's first request.
// Run under a display: bench/startup/run.sh.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
    double seconds_to_request = 0;
    long rss_kib = 0;
};

struct Program {
    const char* name;
    std::vector<std::string> argv;
    fs::path page_file;  // opened when the page is first asked for
};

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

std::optional<Sample> run_once(const Program& program, std::chrono::seconds settle) {
    const int watch_fd = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch_fd, program.page_file.c_str(), IN_OPEN);
    std::vector<char*> argv;
    for (const auto& arg : program.argv) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    pollfd waiting{watch_fd, POLLIN, 0};
    std::optional<Sample> sample;
    if (poll(&waiting, 1, 60000) == 1) {
        const auto requested = Clock::now();
        std::this_thread::sleep_for(settle);
        sample =
            Sample{std::chrono::duration<double>(requested - started).count(), resident_kib(pid)};
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(watch_fd);
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void copy_folder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (entry.path().filename() != "Cartola data") {
            fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
        }
    }
}

// A "seen.json" of a whole collection: a million entries, about 120 MB, like the lists that
// users with every ROM of a drive in their folders have.
void write_whole_collection_seen_list(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << '{';
    for (int i = 0; i < 1'000'000; ++i) {
        out << (i ? "," : "") << "\"/media/player/ROMs/Super Nintendo Entertainment System/"
            << "Region " << i % 7 << "/A Long Game Title Number " << i
            << " (Europe) (En,Fr,De,Es,It) (Rev 1).sfc\":[" << 1048576 + i << ",1700000000]";
    }
    out << '}';
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::string pattern = fs::temp_directory_path() / "cartola-startup-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path root = pattern;
    const fs::path page = fs::path(CARTOLA_DIST_DIR) / "index.html";

    // The shell shows the page from its data folder's "web", as it does for a downloaded
    // build, so that both programs read the same file from disk.
    const fs::path shell_folder = root / "shell";
    copy_folder(CARTOLA_PROGRAM_DIR, shell_folder);
    const fs::path web = shell_folder / "Cartola data" / "web";
    fs::create_directories(web);
    fs::copy_file(page, web / "index.html");
    std::ofstream(web / "version.json")
        << R"({"built": "2999-01-01T00:00:00.000Z", "recipes": 0, "files": {}})";

    // The same shell, with a whole collection's seen list in its data folder.
    const fs::path collection_folder = root / "collection";
    copy_folder(shell_folder, collection_folder);
    const fs::path collection_web = collection_folder / "Cartola data" / "web";
    fs::create_directories(collection_web);
    fs::copy(web, collection_web, fs::copy_options::recursive);
    write_whole_collection_seen_list(collection_folder / "Cartola data" / "seen.json");

    const fs::path bare_pages = root / "bare" / "pages";
    fs::create_directories(bare_pages);
    fs::copy_file(page, bare_pages / "index.html");

    const Program shell{"shell", {(shell_folder / "cartola").string()}, web / "index.html"};
    const Program collection{"shell with a whole collection",
                             {(collection_folder / "cartola").string()},
                             collection_web / "index.html"};
    const Program bare{"bare window",
                       {BARE_WINDOW, bare_pages.string(), (root / "bare" / "profile").string()},
                       bare_pages / "index.html"};

    // One run each to warm the caches; then alternate, so drift affects both alike.
    run_once(shell, std::chrono::seconds(1));
    run_once(collection, std::chrono::seconds(1));
    run_once(bare, std::chrono::seconds(1));
    std::vector<double> shell_times, bare_times, shell_rss, bare_rss, collection_times;
    for (int i = 0; i < runs; ++i) {
        for (const Program* program : i % 2 ? std::vector{&bare, &collection, &shell}
                                            : std::vector{&shell, &collection, &bare}) {
            auto sample = run_once(*program, std::chrono::seconds(3));
            if (!sample) {
                std::fprintf(stderr, "%s never asked for its page\n", program->name);
                return 1;
            }
            if (program == &collection) {
                collection_times.push_back(sample->seconds_to_request);
                continue;
            }
            (program == &shell ? shell_times : bare_times).push_back(sample->seconds_to_request);
            (program == &shell ? shell_rss : bare_rss).push_back(sample->rss_kib);
        }
    }
    fs::remove_all(root);

    const double time_ratio = median(shell_times) / median(bare_times);
    const double rss_ratio = median(shell_rss) / median(bare_rss);
    std::printf("runs: %d of each\n", runs);
    std::printf(
        "time to first page request: shell %.3f s, bare window %.3f s, ratio %.3f "
        "(goal <= 1.2)\n",
        median(shell_times), median(bare_times), time_ratio);
    std::printf(
        "time to first page request with a 1,000,000-entry seen list: shell %.3f s, bare "
        "window %.3f s, ratio %.3f (goal <= 1.2)\n",
        median(collection_times), median(bare_times),
        median(collection_times) / median(bare_times));
    std::printf(
        "resident memory of the process: shell %.0f KiB, bare window %.0f KiB, ratio "
        "%.3f (goal <= 1.1)\n",
        median(shell_rss), median(bare_rss), rss_ratio);
    return 0;
}
