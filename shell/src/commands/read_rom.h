#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "startup/seen_list.h"

namespace cartola {

struct State;

inline constexpr const char* kNotInRomFolder = "not in one of your ROM folders";

// A checked ROM file, open for reading at its start.
struct OpenedRom {
    UniqueFd file;
    uint64_t size = 0;      // bytes, as the file was examined
    uint64_t modified = 0;  // last write, whole seconds since 1970 (0 before), as examined
};

// The work of the page command read_rom up to the bytes: opens the file that `path` names,
// checks that the opened file lies inside one of the ROM folders of the settings, and answers
// that same open file for reading, so that a link changed between the check and the read
// cannot hand out another file. The failure's text is the one for the page; the log lines are
// written here.
[[nodiscard]] Result<OpenedRom> open_rom_for_page(State& state, std::string_view path);

// The end of read_rom, once the bytes of the checked file have been read (`read`): a whole
// read records the file in the seen list as it was examined (`examined`: the size and the
// modification time of the check); a failed one writes the line "read failed: ..." and
// changes nothing else. Gives what the page gets: success, or the failure with the same text.
[[nodiscard]] Result<> finish_rom_read(State& state, std::string_view path, SeenEntry examined,
                                       Result<> read);

}  // namespace cartola
