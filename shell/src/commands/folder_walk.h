#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/scan_progress.h"

namespace cartola {

// One ROM file found by the walk, before the seen-list filter.
struct FoundFile {
    std::string path;       // native path: the ROM folder's text, then the names below it
    uint64_t size = 0;      // bytes
    uint64_t modified = 0;  // last modification, whole seconds since 1970; 0 before 1970

    bool operator==(const FoundFile&) const = default;
};

// Walks one ROM folder and everything below it, appending its ROM files to `found` in walk
// order: each folder's entries in the byte order of their names, a subfolder's files at the
// subfolder's place. Symbolic links below the folder are skipped, as is everything that is
// neither a regular file nor a folder; the folder itself may be a link. ROM files over
// kRomSizeLimit are counted in `counters`, not appended, and so are ROM files whose path is not
// valid UTF-8, be it their own name or a folder's above them: such a path has no text form that
// leads back to the file. A folder that cannot be opened adds nothing and counts nothing. Folders,
// and the files of a large folder, are examined on several threads at once, and progress goes
// out through `counters` from whichever thread opened a folder.
void walk_rom_folder(std::string_view folder, std::vector<FoundFile>& found,
                     ScanCounters& counters);

}  // namespace cartola
