// Runs the blocking work of the page command scan over one folder, as the command does with
// that folder as the only ROM folder, makes the JSON text of its answer, and prints one line:
// the seconds it took, the peak resident memory the work added to the process in bytes, and the
// bytes of the answer's JSON text. The log is not opened, so no log line costs anything.
//
//   scan_bench FOLDER [LIST_FILE]
//
// With LIST_FILE, the paths of the answer go there, one a line, for checking against other
// programs.
//
// The memory is the process's high-water mark of resident memory after the work less its
// resident memory just before: the kernel is asked to start the high-water mark afresh at that
// point (clear_refs), so that nothing the process touched while starting counts.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "commands/rom_files.h"
#include "commands/scan.h"
#include "startup/state.h"

namespace {

// A line "Key: N kB" of /proc/self/status, in bytes; -1 when it is missing.
long long status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key) && line.size() > std::strlen(key) &&
            line[std::strlen(key)] == ':') {
            return std::stoll(line.substr(std::strlen(key) + 1)) * 1024;
        }
    }
    return -1;
}

bool reset_high_water_mark() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: scan_bench FOLDER [LIST_FILE]\n");
        return 2;
    }
    auto [sender, receiver] = cartola::NewFileChannel::make();
    cartola::State state(".", std::move(sender));
    state.settings.folders = {argv[1]};
    uint64_t events = 0;

    if (!reset_high_water_mark()) {
        std::fprintf(stderr, "scan_bench: cannot reset the high-water mark of memory\n");
        return 1;
    }
    const long long resident_before = status_bytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const std::vector<cartola::RomFile> files = cartola::scan_rom_folders(
        state, cartola::RomSelection::Unseen, [&](const cartola::ScanProgress&) { ++events; });
    const std::string answer = cartola::serialise_rom_files(files);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const long long high_water = status_bytes("VmHWM");

    std::printf("%.6f %lld %zu\n", seconds.count(), high_water - resident_before, answer.size());
    std::fprintf(stderr, "%zu ROM files, %zu bytes of JSON, %llu events\n", files.size(),
                 answer.size(), static_cast<unsigned long long>(events));
    if (argc == 3) {
        std::ofstream list(argv[2]);
        for (const cartola::RomFile& file : files) {
            list << file.path << '\n';
        }
    }
    return 0;
}
