#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cartola {

// The text form of raw bytes: valid UTF-8 is kept as it is, every invalid sequence becomes
// U+FFFD (one per maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The text form of a path: its bytes as UTF-8, with U+FFFD where they are not.
std::string path_text(const std::filesystem::path& path);

// A folder's text joined with a name below it: '/' is put between them unless the folder's
// text already ends in '/'.
std::string join_path_text(std::string_view folder, std::string_view name);

}  // namespace cartola
