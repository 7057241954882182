#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cartola::testing {

// These read and write with the standard streams rather than the shell's own file helpers, so
// that a test of those helpers never checks them against themselves.

// Writes a whole file, making the folders above it. A failure fails the test.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The whole file as text; empty when it cannot be opened.
std::string read_text(const std::filesystem::path& path);

// Entries that are not regular files, which no reader of a stored file may read: a FIFO would
// wait forever for a writer and /dev/zero never ends.
struct NotRegularFile {
    const char* name;
    void (*make)(const std::filesystem::path& path);
};
extern const NotRegularFile kNotRegularFiles[4];

// The bytes as one whole gzip stream.
std::string gzip(std::string_view bytes);

// The lines of a text, each without its line feed; a last line without one is kept.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace cartola::testing
