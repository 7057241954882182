// Starts the shell's folder watch over one tree and prints how many seconds it took until
// every folder of the tree was watched: the work that restart_watcher does for a ROM folder.

#include <chrono>
#include <cstdio>

#include "platform/file_watcher.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: watch_bench FOLDER\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto watch = cartola::platform::start_file_watch([](const auto&) {});
    if (!watch) {
        std::fprintf(stderr, "watch_bench: %s\n", watch.error().text.c_str());
        return 1;
    }
    if (auto covered = (*watch)->watch_recursive(argv[1]); !covered) {
        std::fprintf(stderr, "watch_bench: %s\n", covered.error().text.c_str());
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
