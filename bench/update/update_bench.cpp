// Measures a whole update download as the user waits for it: a changed build of 1,500 small
// recipe files and an 8.5 MB "index.html", from an HTTPS site on 127.0.0.1. The shell's side is
// apply_update itself (the build list, then every file one after another, each proven by its
// SHA-1, written under "web-next", flushed, and the list written last), with a new agent each
// round, so each round opens its connection afresh. The reference is the curl command fetching
// the same files from the same site one after another over one connection and writing them to
// disk. The sides run alternately, several times, and the medians are compared.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builds/update.h"
#include "support/state_maker.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/test_site.h"

extern char** environ;

namespace {

using namespace cartola;
using namespace cartola::testing;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRecipeFiles = 1500;
constexpr size_t kPageBytes = 8'500'000;
constexpr int kRounds = 9;

// A recipe as the page build carries one: a few kilobytes of JSON, gzip-compressed.
std::string recipe(std::mt19937& random, int number) {
    std::string json = "{\"id\":" + std::to_string(number) + ",\"songs\":[";
    const int songs = 20 + static_cast<int>(random() % 60);
    for (int i = 0; i < songs; ++i) {
        json += "{\"title\":\"Song " + std::to_string(i) +
                "\",\"start\":" + std::to_string(random() % 100000) +
                ",\"length\":" + std::to_string(random() % 300000) + "},";
    }
    json.back() = ']';
    json += "}";
    return gzip(json);
}

std::string page(std::mt19937& random) {
    std::string html = "<!doctype html><script>";
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789(){};=+. ";
    html.reserve(kPageBytes);
    while (html.size() < kPageBytes - 9) {
        html.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    }
    return html + "</script>";
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: update_bench CURL\n");
        return 2;
    }
    const std::string curl = argv[1];
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        ::unsetenv(name);
    }

    TempFolder folder;
    TestSite site(folder / "site");
    std::mt19937 random(7);
    BuildList published{.built = "2027-01-15T08:00:00.000Z", .recipes = 11200, .files = {}};
    BuildList current{.built = "2026-12-02T01:20:34.700Z", .recipes = 11087, .files = {}};
    std::vector<std::string> targets{"/version.json"};
    size_t total_bytes = 0;
    const auto add = [&](const std::string& path, std::string bytes) {
        published.files[path] = page_file_sha1(path, bytes);
        // The build in force has every file, each with other content: all of them changed.
        current.files[path] = std::string(40, '0');
        targets.push_back("/" + path);
        total_bytes += bytes.size();
        site.put("/" + path, std::move(bytes));
    };
    add("index.html", page(random));
    for (int i = 0; i < kRecipeFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "recipes/%s/%08X.json.gz", i % 5 == 0 ? "n64" : "snes",
                      static_cast<unsigned>(random()));
        add(name, recipe(random, i));
    }
    site.put("/version.json", serialise_build_list(published));

    // The curl command's list of addresses and the files it writes them to.
    const fs::path curl_config = folder / "curl.config";
    const fs::path curl_out = folder / "curl-out";
    {
        std::ofstream config(curl_config);
        for (size_t i = 0; i < targets.size(); ++i) {
            config << "url = \"" << site.origin() << targets[i] << "\"\n"
                   << "output = \"" << (curl_out / ("file" + std::to_string(i))).string() << "\"\n";
        }
    }

    std::vector<double> shell_times;
    std::vector<double> curl_times;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path data = folder / ("data" + std::to_string(round));
        fs::create_directories(data);
        auto state = make_state(data);
        state->current_build = current;
        const UpdateSite address{
            .base = site.origin(),
            .agent = std::make_shared<platform::HttpAgent>(platform::HttpAgentOptions{
                .user_agent = kUpdateUserAgent, .ca_file = site.authority_file()}),
        };
        auto start = Clock::now();
        auto staged = apply_update(*state, address);
        shell_times.push_back(seconds_since(start));
        if (!staged || !*staged) {
            std::fprintf(stderr, "the download failed: %s\n",
                         staged ? "not newer" : staged.error().text.c_str());
            return 1;
        }
        fs::remove_all(data);

        fs::remove_all(curl_out);
        fs::create_directories(curl_out);
        start = Clock::now();
        const int status =
            run({curl, "--silent", "--show-error", "--fail", "--compressed", "--noproxy", "*",
                 "--cacert", site.authority_file().string(), "--user-agent", kUpdateUserAgent,
                 "--config", curl_config.string()});
        curl_times.push_back(seconds_since(start));
        if (status != 0) {
            std::fprintf(stderr, "curl failed with status %d\n", status);
            return 1;
        }
    }

    const double shell = median(shell_times);
    const double reference = median(curl_times);
    std::printf("update download: %d files, %.1f MB, %d rounds\n", static_cast<int>(targets.size()),
                total_bytes / 1e6, kRounds);
    std::printf("  apply_update          %8.3f s (median)\n", shell);
    std::printf("  curl, one connection  %8.3f s (median)\n", reference);
    std::printf("  ratio apply_update / curl: %.2f (at most 1.20 wanted)\n", shell / reference);
    return 0;
}
