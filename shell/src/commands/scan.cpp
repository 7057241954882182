/*
 * Looks through ROM folders and answers the files still to be read. A scan copies the folder list
 * out of the settings, walks the folders one after another into a single found list, reports and
 * logs the totals, and last drops what the seen list already knows. The settings lock and the seen
 * lock are each held for their own short step, not during the walk and not together.
 */
#include "commands/scan.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/path_text.h"
#include "startup/log.h"
#include "startup/seen_list.h"
#include "startup/state.h"

namespace cartola {

std::vector<RomFile> filter_unseen(std::vector<FoundFile> found, RomSelection selection,
                                   const SeenList& seen) {
    std::vector<RomFile> kept;
    kept.reserve(found.size());
    for (FoundFile& file : found) {
        // Most paths are valid UTF-8 already and become their own text without a copy.
        std::string text = is_valid_utf8(file.path) ? std::move(file.path) : lossy_utf8(file.path);
        if (selection == RomSelection::Unseen) {
            const std::optional<SeenEntry> entry = seen.find(text);
            // Both values must match for a file to be left out: one recorded at 1000 bytes that
            // now has 1200 is kept, and so is one of the same size with another modification
            // second. A file replaced under its old name is therefore offered again.
            if (entry && entry->size == file.size && entry->modified == file.modified) {
                continue;
            }
        }
        kept.push_back(make_rom_file_from_text(std::move(text), file.size));
    }
    return kept;
}

std::vector<RomFile> find_rom_files(State& state, std::span<const std::string> folders,
                                    RomSelection selection, const ScanProgressSink& progress) {
    ScanCounters counters(progress);
    std::vector<FoundFile> found;
    for (const std::string& folder : folders) {
        walk_rom_folder(folder, found, counters);
    }
    // Sent before the seen-list filter, so its count can be higher than the number of files
    // answered: with 10 files found and 7 of them known, the event says 10 and an Unseen look
    // returns 3.
    emit_scan_progress(counters, found.size(), ScanStage::Done);

    const uint64_t left_out = counters.files_left_out_for_size.load();
    if (left_out != 0) {
        write_log_line(std::to_string(left_out) + " file(s) over " +
                       std::to_string(kRomSizeLimit >> 20) +
                       " MB left out (not ROMs the page plays)");
    }
    const uint64_t not_text = counters.files_left_out_for_name.load();
    if (not_text != 0) {
        write_log_line(std::to_string(not_text) + " file(s) left out: their names are not UTF-8");
    }
    write_log_line("looked through " + std::to_string(counters.folders_opened.load()) +
                   " folder(s), " + std::to_string(found.size()) + " ROM file(s)");

    // Locked only once the walk is over, because finish_rom_read needs the same lock to record
    // each file it has read.
    std::lock_guard guard(state.seen_lock);
    return filter_unseen(std::move(found), selection, state.seen);
}

std::vector<RomFile> scan_rom_folders(State& state, RomSelection selection,
                                      const ScanProgressSink& progress) {
    std::vector<std::string> folders;
    {
        // The copy lets the walk run without this lock, which in_a_rom_folder takes for its folder
        // check.
        std::lock_guard guard(state.settings_lock);
        folders = state.settings.folders;
    }
    const auto start = std::chrono::steady_clock::now();
    write_log_line(std::string("scan") + (selection == RomSelection::All ? " (all again)" : "") +
                   " of " + std::to_string(folders.size()) + " folder(s) started");

    std::vector<RomFile> files = find_rom_files(state, folders, selection, progress);

    const float seconds =
        std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    char seconds_text[32];
    std::snprintf(seconds_text, sizeof seconds_text, "%.1f", static_cast<double>(seconds));
    write_log_line("scan found " + std::to_string(files.size()) + " ROM file(s) to read in " +
                   seconds_text + " s");
    return files;
}

}  // namespace cartola
