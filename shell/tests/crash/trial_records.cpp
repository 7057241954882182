/*
 * Turns a change number into the exact settings, seen entries or page files it stands for, and
 * turns stored data back into its number. settings_change and seen_change work out what a number
 * should give and compare all of it, so a record that is cut short or mixes two changes gets no
 * number. The contents follow from the number alone, so separate processes agree on them without
 * passing any data.
 */
#include "trial_records.h"

#include <charconv>
#include <cstdio>

namespace cartola::crash_trials {
namespace {

constexpr std::string_view kFolderPrefix = "/media/roms/change-";
constexpr std::string_view kBuiltPrefix = "2030-01-01T00:00:00.000Z+";
constexpr int kRecipeFiles = 48;

// A number written with at least `width` digits, leading zeros added.
std::string padded(int64_t n, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(n));
    return text;
}

// Text after the digits is ignored, so "12/folder-0" gives 12. A number too large for int64_t
// gives nothing.
std::optional<int64_t> number_at_start(std::string_view text) {
    int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return n;
}

// Text of a given length that depends on the build and the file, so that two builds never
// share a page file's bytes.
std::string filler(int64_t build, int file, size_t length) {
    std::string out;
    out.reserve(length + 32);
    while (out.size() < length) {
        // Each piece carries its own offset: build 2, file 7 starts "2.7.0;2.7.6;2.7.12;".
        out += std::to_string(build) + "." + std::to_string(file) + "." +
               std::to_string(out.size()) + ";";
    }
    out.resize(length);
    return out;
}

}  // namespace

// n must not be negative: n % 40 could then be negative too, and the cast to size_t would ask for
// a huge string.
Settings settings_for(int64_t n) {
    Settings settings;
    // Change 20 has 33 folders, each ending in 20 times "x".
    const int64_t count = 30 + n % 17;
    for (int64_t j = 0; j < count; ++j) {
        settings.folders.push_back(std::string(kFolderPrefix) + std::to_string(n) + "/folder-" +
                                   std::to_string(j) +
                                   std::string(static_cast<size_t>(n % 40), 'x'));
    }
    settings.watch = n % 2 == 0;
    settings.media_keys = n % 3 == 0;
    settings.update_check = n % 5 != 0;
    return settings;
}

std::optional<int64_t> settings_change(const Settings& settings) {
    if (settings.folders.empty() || !settings.folders[0].starts_with(kFolderPrefix)) {
        return std::nullopt;
    }
    const auto n =
        number_at_start(std::string_view(settings.folders[0]).substr(kFolderPrefix.size()));
    // The sign is tested before settings_for runs, as that needs n >= 0. The full comparison
    // rejects a record whose first folder is right but whose later folders or flags are not.
    if (!n || *n < 0 || settings_for(*n) != settings) {
        return std::nullopt;
    }
    return n;
}

std::string seen_path(int64_t index) {
    return "/media/roms/collection/disc-" + padded(index, 6) + "/game.sfc";
}

SeenEntry seen_entry(int64_t index) {
    return SeenEntry{static_cast<uint64_t>(index) * 37 + 5,
                     1'600'000'000 + static_cast<uint64_t>(index)};
}

void apply_seen_change(SeenList& seen, int64_t n) {
    // Change 0 puts 20001 entries; change 3 puts entry 20003 alone, so changes 0 to 2 must already
    // be in the list.
    for (int64_t i = n == 0 ? 0 : kSeenBase + n; i <= kSeenBase + n; ++i) {
        seen.put(seen_path(i), seen_entry(i));
    }
}

std::optional<int64_t> seen_change(const SeenList& seen) {
    if (seen.empty()) {
        return -1;
    }
    const auto size = static_cast<int64_t>(seen.size());
    // Indexes start at 0, hence the extra 1: 20004 entries mean change 3, and fewer than 20001
    // make n negative.
    const int64_t n = size - kSeenBase - 1;
    if (n < 0) {
        return std::nullopt;
    }
    // The paths are all distinct, so finding as many as the list holds leaves no room for a
    // foreign entry.
    for (int64_t i = 0; i < size; ++i) {
        if (seen.find(seen_path(i)) != seen_entry(i)) {
            return std::nullopt;
        }
    }
    return n;
}

PageFiles build_files(int64_t n) {
    PageFiles files;
    files["index.html"] = "<!doctype html><title>build " + std::to_string(n) + "</title><!--" +
                          filler(n, -1, 48 * 1024) + "-->";
    for (int j = 0; j < kRecipeFiles; ++j) {
        files["recipes/snes/r" + padded(j, 3) + ".json"] =
            R"({"build":)" + std::to_string(n) + R"(,"recipe":)" + std::to_string(j) +
            R"(,"pad":")" + filler(n, j, 1500) + "\"}";
    }
    // Built from 0 whatever n is, so the icon's bytes stay the same across builds.
    files["favicon.ico"] = filler(0, 1000, 1024);
    return files;
}

BuildList build_list(int64_t n) {
    BuildList list;
    // Eight digits keep these texts in number order when compared as text: "00000009" sorts before
    // "00000010".
    list.built = std::string(kBuiltPrefix) + padded(n, 8);
    list.recipes = kRecipeFiles;
    for (const auto& [path, bytes] : build_files(n)) {
        list.files[path] = page_file_sha1(path, bytes);
    }
    return list;
}

std::optional<int64_t> build_number(std::string_view built) {
    if (!built.starts_with(kBuiltPrefix)) {
        return std::nullopt;
    }
    return number_at_start(built.substr(kBuiltPrefix.size()));
}

EmbeddedBuild::EmbeddedBuild() : m_files(build_files(0)) {
    // The list does not name "version.json" itself, since build_list works from its own set of
    // page files.
    m_files["version.json"] = serialise_build_list(build_list(0));
}

std::optional<std::string> EmbeddedBuild::get(std::string_view key) const {
    const auto found = m_files.find(std::string(key));
    if (found == m_files.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace cartola::crash_trials
