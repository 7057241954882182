// Makes a tree of folders and empty files shaped like a ROM collection: at scale 1, 200,000
// files in 2,041 folders (the root, 40 system folders, 50 folders in each), a mix of ROM files
// and the other files such collections hold. Scale N makes N times as many of each.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Two in five names end in a ROM extension, some of them in upper case.
constexpr const char* kExtensions[] = {
    "sfc", "txt", "nes", "png", "md",  "jpg", "sav", "gba", "srm", "xml",
    "zip", "cue", "SFC", "nfo", "dat", "Z64", "7z",  "pdf", "bin", "ips",
};
constexpr int kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

constexpr int kSystemsPerScale = 40;
constexpr int kFoldersPerSystem = 50;
constexpr int kFilesPerFolder = 100;

bool make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "make_scan_tree: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_scan_tree FOLDER SCALE\n");
        return 2;
    }
    const std::string root = argv[1];
    const int scale = std::atoi(argv[2]);
    if (scale < 1 || !make_folder(root)) {
        return 1;
    }
    long files = 0;
    for (int system = 0; system < kSystemsPerScale * scale; ++system) {
        const std::string system_folder = root + "/System " + std::to_string(system);
        if (!make_folder(system_folder)) {
            return 1;
        }
        for (int folder = 0; folder < kFoldersPerSystem; ++folder) {
            const std::string game_folder =
                system_folder + "/Collection " + std::to_string(folder) + " (Europe)";
            if (!make_folder(game_folder)) {
                return 1;
            }
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const int index = system * 7919 + folder * 104729 + file * 31;
                const std::string path = game_folder + "/Game Title " + std::to_string(index) +
                                         " (Rev " + std::to_string(file % 3) + ")." +
                                         kExtensions[(file + folder) % kExtensionCount];
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0) {
                    std::fprintf(stderr, "make_scan_tree: %s: %s\n", path.c_str(),
                                 std::strerror(errno));
                    return 1;
                }
                ::close(fd);
                ++files;
            }
        }
    }
    std::printf("%ld files in %d folders\n", files,
                1 + kSystemsPerScale * scale * (1 + kFoldersPerSystem));
    return 0;
}
