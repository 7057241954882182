// Runs the blocking work of the page command scan over one folder, as the command does with
// that folder as the only ROM folder, makes the JSON text of its answer, and prints the
// seconds it took. The log is not opened, so no log line costs anything.

#include <chrono>
#include <cstdio>
#include <string>

#include "commands/rom_files.h"
#include "commands/scan.h"
#include "startup/state.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_bench FOLDER\n");
        return 2;
    }
    auto [sender, receiver] = cartola::NewFileChannel::make();
    cartola::State state(".", std::move(sender));
    state.settings.folders = {argv[1]};
    uint64_t events = 0;

    const auto start = std::chrono::steady_clock::now();
    const std::vector<cartola::RomFile> files = cartola::scan_rom_folders(
        state, cartola::RomSelection::Unseen, [&](const cartola::ScanProgress&) { ++events; });
    const std::string answer = cartola::serialise_rom_files(files);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    std::printf("%.6f\n", seconds.count());
    std::fprintf(stderr, "%zu ROM files, %zu bytes of JSON, %llu events\n", files.size(),
                 answer.size(), static_cast<unsigned long long>(events));
    return 0;
}
