#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace cartola {

// Reads a whole regular file into memory. Anything else (a folder, a FIFO, a device such as
// /dev/zero, a socket), also when a link leads to it, is refused without blocking: reading one
// could wait forever or never end.
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same, leaving at least `spare_capacity` bytes of room after the content, for parsers
// that may read a little past the end of their input (simdjson's padding).
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path,
                                                  size_t spare_capacity);

// Reads a whole regular file that lies inside `folder` at `relative` (parts separated by '/')
// without passing through a symbolic link on the way: neither `folder` itself nor any part of
// `relative` may be a link. Files that a link points at, wherever they are, are refused like
// files that are not regular.
[[nodiscard]] Result<std::string> read_file_beneath(const std::filesystem::path& folder,
                                                    std::string_view relative);

// Replaces `target` with `bytes` so that neither a crash nor a power loss can leave it
// half-written: the bytes go whole into `temp`, are flushed to disk, and `temp` is renamed over
// `target`. Saves of the same target are made one after another, so two of them never mix
// their bytes in `temp`, which is made afresh (see create_fresh_file). On failure the system's
// text is given; a failed rename leaves `temp`.
[[nodiscard]] Result<> replace_file(const std::filesystem::path& target,
                                    const std::filesystem::path& temp, std::string_view bytes);

// Creates `path` as a new, empty file for writing and gives its descriptor, or -1 with errno
// set. Whatever had that name before (a file, a link, a FIFO) is deleted first, never opened:
// through a link the write would land in a file anywhere, and opening a FIFO waits for a
// reader. A folder of that name stays, and the creation fails.
[[nodiscard]] int create_fresh_file(const std::filesystem::path& path);

// Writes `bytes` as the whole content of `path`, creating it afresh as create_fresh_file does. Nothing is
// flushed: a caller that needs the content on disk calls flush_file_system afterwards.
[[nodiscard]] Result<> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Puts everything written so far to the file system holding `folder` on disk, file contents
// and folder entries alike. One call flushes many files at the cost of about one, where an
// fsync of each would wait for the disk once per file.
[[nodiscard]] Result<> flush_file_system(const std::filesystem::path& folder);

// The temporary sibling that replace_file writes through: the same name with its extension
// replaced by "tmp" ("settings.json" gives "settings.tmp").
std::filesystem::path temp_sibling(const std::filesystem::path& target);

}  // namespace cartola
