#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace cartola {

// The list of one page build's files with their SHA-1, its time stamp and recipe count: the
// file "version.json" of a page build.
struct BuildList {
    std::string built;
    uint64_t recipes = 0;
    std::map<std::string, std::string> files;  // path → 40 lower-case hex digits

    bool operator==(const BuildList&) const = default;
};

// The strict reader: one JSON object with white space around it and nothing else. "built"
// must be a string, "recipes" an integer from 0 to 2^64-1 written without sign, fraction or
// exponent, "files" an object of strings; each of the three may appear once, and other keys
// are skipped whatever they hold. Missing keys take their defaults.
[[nodiscard]] Result<BuildList> parse_build_list(std::string_view text);

// Pretty-printed with two spaces: "built", "recipes", "files"; no "format" key. Written
// through a "tmp" sibling and a rename; on failure the system's text is given.
[[nodiscard]] Result<> write_build_list(const std::filesystem::path& target, const BuildList& list);

// The text that write_build_list writes, without a line break after the closing brace.
std::string serialise_build_list(const BuildList& list);

// Builds are ordered by their "built" texts, byte by byte, a proper prefix being smaller.
bool is_newer_build(std::string_view candidate, std::string_view than);

// Reads and parses the folder's "version.json"; any failure gives nothing.
[[nodiscard]] std::optional<BuildList> read_build_list(const std::filesystem::path& folder);

// Appends the path of every entry below `folder` that is not itself a folder; links are never
// followed, so a link (to a folder or to anything else) is appended as an entry of its own.
// Folders and entries that cannot be read are skipped.
void list_files_recursively(const std::filesystem::path& folder,
                            std::vector<std::filesystem::path>& out);

// The SHA-1 of a page file by the build list's rule, as 40 lower-case hex digits: over the
// decompressed content for a path ending in ".gz", else over the bytes as they are. Empty when
// a ".gz" body is not exactly one whole, valid gzip stream.
[[nodiscard]] std::string page_file_sha1(std::string_view path, std::string_view bytes);

}  // namespace cartola
