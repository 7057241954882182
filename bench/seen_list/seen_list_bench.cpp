// Measures the two costs of the seen list that the user feels, at the size of a whole
// collection: loading "seen.json" at start-up (nothing is shown until it is loaded) and
// saving it. Each is set against a reference run in the same process on the same file:
//   load: read the file and fill the list, against reading it and parsing it with simdjson's
//         DOM parser (reading included on both sides);
//   save: copy, serialise, write, fsync and rename, against writing and fsyncing the same
//         number of bytes once.
// The sides run alternately, several times, and the medians are compared.

#include <fcntl.h>
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "startup/seen_list.h"
#include "startup/state.h"

namespace {

using cartola::SeenEntry;
using cartola::SeenList;
using Clock = std::chrono::steady_clock;

constexpr size_t kEntries = 1'000'000;
constexpr int kRounds = 7;

// Paths as a large collection has them: a few drives and systems, long game titles with
// regions and revisions, and now and then a name that is not ASCII.
SeenList make_collection() {
    const char* roots[] = {"/media/player/ROMs", "/home/player/Games/ROM sets",
                           "/mnt/storage/Archive/No-Intro"};
    const char* systems[] = {"Super Nintendo Entertainment System", "Nintendo 64",
                             "Sega - Mega Drive - Genesis", "Nintendo - Game Boy Advance",
                             "NEC - PC Engine - TurboGrafx-16"};
    const char* words[] = {"Legend",
                           "Quest",
                           "Fighter",
                           "Dragon",
                           "Star",
                           "Racing",
                           "Kingdom",
                           "Shadow",
                           "Puzzle",
                           "Hero",
                           "Mystic",
                           "Thunder",
                           "M\xC3\xBAsica",
                           "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
                           "Caf\xC3\xA9",
                           "Stra\xC3\x9F"
                           "e"};
    const char* tails[] = {" (USA).sfc", " (Europe) (Rev 1).z64", " (Japan) [!].md",
                           " (USA, Europe).gba", " (Japan).pce"};
    SeenList seen;
    seen.reserve(kEntries, kEntries * 110);
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string path;
    for (size_t i = 0; i < kEntries; ++i) {
        path = roots[next() % 3];
        path += '/';
        path += systems[next() % 5];
        path += '/';
        const int word_count = 2 + static_cast<int>(next() % 3);
        for (int w = 0; w < word_count; ++w) {
            // Mostly ASCII: about one word in eight is not.
            const uint64_t pick = next() % 96;
            path += words[pick < 84 ? pick % 12 : 12 + pick % 4];
            path += ' ';
        }
        path += std::to_string(i);
        path += tails[next() % 5];
        seen.put(path, SeenEntry{512 * 1024 + next() % (64 * 1024 * 1024),
                                 946684800 + next() % 800'000'000});
    }
    return seen;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The reference for a save: the same number of bytes written once into a new file and
// flushed to disk.
void write_and_fsync(const std::filesystem::path& path, const std::string& bytes) {
    cartola::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
        std::perror("reference file");
        std::exit(1);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror("reference write");
            std::exit(1);
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd.get());
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern =
        ((argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path()) /
         "seen-bench-XXXXXX")
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("temporary folder");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    const auto seen_file = folder / "seen.json";
    const auto reference_file = folder / "reference.bin";

    std::printf("generating %zu entries...\n", kEntries);
    auto [sender, receiver] = cartola::NewFileChannel::make();
    cartola::State state(folder, std::move(sender));
    state.seen = make_collection();
    const std::string text = cartola::serialise_seen_list(state.seen);
    if (!cartola::replace_file(seen_file, cartola::temp_sibling(seen_file), text)) {
        std::fprintf(stderr, "could not write %s\n", seen_file.c_str());
        return 1;
    }
    std::printf("seen.json: %.1f MB, %zu entries\n", text.size() / 1e6, state.seen.size());

    // The loads run first and the saves after them, each pair alternating, with one round of
    // each side untimed to warm up: the memory that the loads take and give back would
    // otherwise blur the saves.
    std::vector<double> reference_load, our_load, reference_save, our_save;
    for (int round = 0; round <= kRounds; ++round) {
        double reference = 0;
        {
            const auto start = Clock::now();
            simdjson::padded_string padded;
            simdjson::dom::parser parser;
            simdjson::dom::element root;
            if (simdjson::padded_string::load(seen_file.string()).get(padded) ||
                parser.parse(padded).get(root) || !root.is_object()) {
                std::fprintf(stderr, "simdjson could not parse the file\n");
                return 1;
            }
            reference = seconds_since(start);
        }
        const auto start = Clock::now();
        const SeenList loaded = cartola::load_seen_list(folder);
        const double ours = seconds_since(start);
        if (loaded.size() != state.seen.size()) {
            std::fprintf(stderr, "loaded %zu entries, expected %zu\n", loaded.size(),
                         state.seen.size());
            return 1;
        }
        if (round > 0) {
            reference_load.push_back(reference);
            our_load.push_back(ours);
            std::printf("load round %d: %.3f s, simdjson %.3f s\n", round, ours, reference);
        }
    }
    // The reference file is written over an earlier one of the same size, as a save replaces
    // the earlier "seen.json", so both sides free as many blocks as they write.
    write_and_fsync(reference_file, text);
    for (int round = 0; round <= kRounds; ++round) {
        auto start = Clock::now();
        write_and_fsync(reference_file, text);
        const double reference = seconds_since(start);

        state.seen_changed = true;
        start = Clock::now();
        cartola::save_seen_list(state);
        const double ours = seconds_since(start);
        if (!std::filesystem::exists(seen_file) || std::filesystem::exists(folder / "seen.tmp")) {
            std::fprintf(stderr, "the save did not complete\n");
            return 1;
        }
        if (round > 0) {
            reference_save.push_back(reference);
            our_save.push_back(ours);
            std::printf("save round %d: %.3f s, write %.3f s\n", round, ours, reference);
        }
    }
    std::filesystem::remove_all(folder);

    const double load_ratio = median(our_load) / median(reference_load);
    const double save_ratio = median(our_save) / median(reference_save);
    std::printf("\nmedians over %d rounds (after one untimed round each):\n", kRounds);
    std::printf("  load (read + parse + fill):            %.3f s\n", median(our_load));
    std::printf("  simdjson DOM parse (read + parse):     %.3f s\n", median(reference_load));
    std::printf("  save (copy + serialise + write + fsync + rename): %.3f s\n", median(our_save));
    std::printf("  write + fsync of the same bytes:       %.3f s\n", median(reference_save));
    std::printf("load ratio: %.2f (goal: at most 3)\n", load_ratio);
    std::printf("save ratio: %.2f (goal: at most 3)\n", save_ratio);
    return 0;
}
