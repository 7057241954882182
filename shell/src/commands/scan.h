#pragma once

#include <span>
#include <string>
#include <vector>

#include "commands/folder_walk.h"
#include "commands/rom_files.h"
#include "commands/scan_progress.h"

namespace cartola {

struct State;
class SeenList;

// Which of the ROM files found a look answers.
enum class RomSelection {
    Unseen,  // only those the seen list does not mark as read
    All,     // every one, to read them all again
};

// The found files as RomFile records, in order, leaving out (for RomSelection::Unseen) each one
// whose path text the seen list knows with the same size and modification second.
std::vector<RomFile> filter_unseen(std::vector<FoundFile> found, RomSelection selection,
                                   const SeenList& seen);

// Looks through the folders in order and answers their ROM files in walk order, filtered by
// the seen list of `state`. Progress goes to `progress`, the last event with done set; the
// look's totals go to the log.
std::vector<RomFile> find_rom_files(State& state, std::span<const std::string> folders,
                                    RomSelection selection, const ScanProgressSink& progress);

// The blocking work of the page command scan: looks through the ROM folders of the settings
// and logs the start and the outcome.
std::vector<RomFile> scan_rom_folders(State& state, RomSelection selection,
                                      const ScanProgressSink& progress);

}  // namespace cartola
