// Makes a tree of folders and empty files shaped like a ROM collection, with a mix of ROM
// files and the other files such collections hold.
//
//   make_scan_tree FOLDER even SCALE   at scale 1, 200,000 files in 2,041 folders (the root,
//                                      40 system folders, 50 folders in each of 100 files);
//                                      scale N makes N times as many of each
//   make_scan_tree FOLDER uneven       about 300,000 files: a few folders of tens of thousands
//                                      of files, long chains of nested folders, many small
//                                      folders, names and extensions in mixed letter case

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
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

// The same share of ROM extensions, in every mix of letter case.
constexpr const char* kMixedCaseExtensions[] = {
    "SfC", "Txt", "nES", "PNG", "Md",  "jPg", "SAV", "gBa", "Srm", "XmL",
    "ZiP", "cUE", "sfc", "NFO", "dAt", "z64", "7Z",  "Pdf", "BIN", "iPs",
};

constexpr int kSystemsPerScale = 40;
constexpr int kFoldersPerSystem = 50;
constexpr int kFilesPerFolder = 100;

long g_files = 0;
long g_folders = 0;

bool make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "make_scan_tree: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ++g_folders;
    return true;
}

bool make_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "make_scan_tree: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    ++g_files;
    return true;
}

bool make_even_tree(const std::string& root, int scale) {
    for (int system = 0; system < kSystemsPerScale * scale; ++system) {
        const std::string system_folder = root + "/System " + std::to_string(system);
        if (!make_folder(system_folder)) {
            return false;
        }
        for (int folder = 0; folder < kFoldersPerSystem; ++folder) {
            const std::string game_folder =
                system_folder + "/Collection " + std::to_string(folder) + " (Europe)";
            if (!make_folder(game_folder)) {
                return false;
            }
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const int index = system * 7919 + folder * 104729 + file * 31;
                if (!make_file(game_folder + "/Game Title " + std::to_string(index) + " (Rev " +
                               std::to_string(file % 3) + ")." +
                               kExtensions[(file + folder) % kExtensionCount])) {
                    return false;
                }
            }
        }
    }
    return true;
}

// A name in mixed letter case, so that a sort or a match that ignores case would show.
std::string mixed_name(const char* stem, long index) {
    std::string name = stem;
    name += ' ';
    name += std::to_string(index * 2654435761L % 1000003);
    for (size_t i = 0; i < name.size(); ++i) {
        if (((index >> (i % 8)) & 1) != 0) {
            name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        } else {
            name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        }
    }
    return name;
}

bool make_files(const std::string& folder, const char* stem, long count, long first_index) {
    for (long file = 0; file < count; ++file) {
        const long index = first_index + file;
        if (!make_file(folder + "/" + mixed_name(stem, index) + "." +
                       kMixedCaseExtensions[index % kExtensionCount])) {
            return false;
        }
    }
    return true;
}

bool make_uneven_tree(const std::string& root) {
    long index = 0;
    // A few huge folders: whole sets unpacked into one place.
    const struct {
        const char* folder;
        long files;
    } huge[] = {
        {"Full Set A", 60000}, {"full set b", 40000}, {"FULL SET C", 30000}, {"Full set d", 20000}};
    for (const auto& [folder, files] : huge) {
        if (!make_folder(root + "/" + folder) ||
            !make_files(root + "/" + folder, "Game Title", files, index)) {
            return false;
        }
        index += files;
    }
    // Deep chains: 20 chains of 150 nested folders with 10 files at every level.
    for (int chain = 0; chain < 20; ++chain) {
        std::string folder = root + "/" + mixed_name("Chain", chain);
        for (int level = 0; level < 150; ++level) {
            if (!make_folder(folder) || !make_files(folder, "Disc", 10, index)) {
                return false;
            }
            index += 10;
            folder += "/" + mixed_name("Level", level);
        }
    }
    // Many small folders of 40 files each, in 30 groups.
    for (int group = 0; group < 30; ++group) {
        const std::string group_folder = root + "/" + mixed_name("Group", group);
        if (!make_folder(group_folder)) {
            return false;
        }
        for (int folder = 0; folder < 100; ++folder) {
            const std::string small = group_folder + "/" + mixed_name("Game", folder);
            if (!make_folder(small) || !make_files(small, "Track", 40, index)) {
                return false;
            }
            index += 40;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool even = argc == 4 && std::strcmp(argv[2], "even") == 0;
    const bool uneven = argc == 3 && std::strcmp(argv[2], "uneven") == 0;
    if (!even && !uneven) {
        std::fprintf(stderr, "usage: make_scan_tree FOLDER even SCALE | FOLDER uneven\n");
        return 2;
    }
    const std::string root = argv[1];
    if (!make_folder(root)) {
        return 1;
    }
    if (even) {
        const int scale = std::atoi(argv[3]);
        if (scale < 1 || !make_even_tree(root, scale)) {
            return 1;
        }
    } else if (!make_uneven_tree(root)) {
        return 1;
    }
    std::printf("%ld files in %ld folders\n", g_files, g_folders);
    return 0;
}
