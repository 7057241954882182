#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace cartola {

struct State;

inline constexpr const char* kNotInRomFolder = "not in one of your ROM folders";

// A checked ROM file, open for reading at its start.
struct OpenedRom {
    UniqueFd file;
    uint64_t size = 0;  // bytes, as the file was examined
};

// The work of the page command read_rom up to the bytes: opens the file that `path` names,
// checks that the opened file lies inside one of the ROM folders of the settings, and answers
// that same open file for reading, so that a link changed between the check and the read
// cannot hand out another file. Records the file in the seen list. The failure's text is the
// one for the page; the log lines are written here.
[[nodiscard]] Result<OpenedRom> open_rom_for_page(State& state, std::string_view path);

}  // namespace cartola
