#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cartola {

// The largest ROM file offered to the page: 512 MiB. A file of exactly this size is offered.
inline constexpr uint64_t kRomSizeLimit = uint64_t{1} << 29;

// One ROM file as handed to the page. "path" goes back to read_rom unchanged, and the seen list
// knows the file under the same text.
struct RomFile {
    std::string path;  // text form of the full path
    std::string name;  // text form of the file name, empty when the path has none
    uint64_t size = 0;

    bool operator==(const RomFile&) const = default;
};

// True when the path's file name has one of the ROM extensions, ignoring ASCII letter case.
// The path is taken as native bytes.
bool is_rom_file(std::string_view path);

// The same test for a bare file name, for callers that hold the name on its own.
bool is_rom_file_name(std::string_view name);

// The last component of a native path, or nothing (an empty view) when there is none: the path
// ends in '/', or its last component is "." or "..".
std::string_view file_name_of(std::string_view path);

// A RomFile for a native path: path and name in their text forms.
RomFile make_rom_file(std::string_view path, uint64_t size);

// A RomFile for a path that is already in its text form; the name is taken from that text.
RomFile make_rom_file_from_text(std::string path_text, uint64_t size);

// The JSON text of a list of RomFile records, as scan answers them and "rt-files" carries them:
// an array of objects with the members "path", "name" and "size", in the record's field order.
// (add_folder's answer is assembled key by key and sorts them instead.)
std::string serialise_rom_files(std::span<const RomFile> files);

}  // namespace cartola
