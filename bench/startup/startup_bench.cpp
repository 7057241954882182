// Start-up benchmark: the time from starting a program to its page's first request, and the
// memory of all its processes once the page is loaded, for the shell and for a bare WebKitGTK
// window serving the same page from a custom scheme. Both read the page from a folder on disk,
// and the moment that file is opened is the page's first request.
//
// The memory is the proportional set size (PSS) summed over the program's process and every
// process below it: its own, WebKit's web process and network process, and any helper that
// starts them. PSS divides each shared page among the processes that map it, so the libraries
// the three processes share count once, and the sum is what the program costs the machine.
// Run under a display: bench/startup/run.sh.

#include <dirent.h>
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
#include <map>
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
    long pss_kib = 0;  // all the program's processes
    // The same by the processes' names (the program's own, WebKitWebProcess, ...).
    std::map<std::string, long> pss_kib_by_name;
};

struct Program {
    const char* name;
    std::vector<std::string> argv;
    fs::path page_file;  // opened when the page is first asked for
};

// The file name of the process's executable (its comm name is cut at 15 characters).
std::string process_name(pid_t pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? "?" : exe.filename().string();
}

long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Pss:")) {
            return std::stol(line.substr(4));
        }
    }
    return 0;
}

// The process and every process below it, from the parent of each process in /proc.
std::vector<pid_t> process_tree(pid_t top) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) {
                continue;
            }
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            std::getline(stat, text);
            // The parent is the second field after the name, which ends at the last ')'.
            const size_t name_end = text.rfind(')');
            if (name_end == std::string::npos) {
                continue;
            }
            std::istringstream fields(text.substr(name_end + 1));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            children.emplace(parent, pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{top};
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) {
            tree.push_back(it->second);
        }
    }
    return tree;
}

// Ends the program and its processes, and waits until they are gone, so that no page they
// hold is shared with the next run.
void end_tree(pid_t top) {
    const std::vector<pid_t> tree = process_tree(top);
    for (pid_t pid : tree) {
        kill(pid, SIGKILL);
    }
    waitpid(top, nullptr, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (pid_t pid : tree) {
        while (kill(pid, 0) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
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
        sample = Sample{std::chrono::duration<double>(requested - started).count(), 0, {}};
        for (pid_t process : process_tree(pid)) {
            const long pss = pss_kib(process);
            sample->pss_kib += pss;
            sample->pss_kib_by_name[process_name(process)] += pss;
        }
    }
    end_tree(pid);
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
    std::vector<double> shell_times, bare_times, shell_pss, bare_pss, collection_times;
    std::map<std::string, std::vector<double>> shell_by_name, bare_by_name;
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
            (program == &shell ? shell_pss : bare_pss).push_back(sample->pss_kib);
            for (const auto& [name, pss] : sample->pss_kib_by_name) {
                (program == &shell ? shell_by_name : bare_by_name)[name].push_back(pss);
            }
        }
    }
    fs::remove_all(root);

    const double time_ratio = median(shell_times) / median(bare_times);
    const double pss_ratio = median(shell_pss) / median(bare_pss);
    // The machine's state moves both programs' memory from round to round (other processes
    // that map the same libraries take their share of those pages); the two runs of one round
    // are next to each other in time, so their ratio is steadier than the medians'.
    std::vector<double> round_ratios;
    for (size_t i = 0; i < shell_pss.size(); ++i) {
        round_ratios.push_back(shell_pss[i] / bare_pss[i]);
    }
    std::printf("runs: %d of each\n", runs);
    for (const auto& [label, values] :
         {std::pair{"shell", &shell_pss}, std::pair{"bare window", &bare_pss}}) {
        std::printf("%s PSS runs (KiB):", label);
        for (double value : *values) {
            std::printf(" %.0f", value);
        }
        std::printf("\n");
    }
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
        "memory (PSS) of all processes: shell %.0f KiB, bare window %.0f KiB, ratio %.3f "
        "(goal <= 1.1)\n",
        median(shell_pss), median(bare_pss), pss_ratio);
    std::printf("memory (PSS) of all processes, median of the rounds' ratios: %.3f (goal <= 1.1)\n",
                median(round_ratios));
    const std::pair<const char*, const std::map<std::string, std::vector<double>>*> kinds[] = {
        {"shell", &shell_by_name}, {"bare window", &bare_by_name}};
    for (const auto& [label, by_name] : kinds) {
        std::printf("  %s:", label);
        for (const auto& [name, values] : *by_name) {
            std::printf(" %s %.0f KiB", name.c_str(), median(values));
        }
        std::printf("\n");
    }
    return 0;
}
