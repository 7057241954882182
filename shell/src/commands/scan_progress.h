#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace cartola {

// The payload of "rt-scan": folders opened and ROM files found so far in one look (before the
// seen-list filter), and whether this is the look's last event.
struct ScanProgress {
    uint64_t dirs = 0;
    uint64_t files = 0;
    bool done = false;

    bool operator==(const ScanProgress&) const = default;
};

// Where a look's progress goes; called on the look's own threads, one call at a time.
using ScanProgressSink = std::function<void(const ScanProgress&)>;

// The JSON text of a ScanProgress in the record's field order: {"dirs":…,"files":…,"done":…}.
std::string serialise_scan_progress(const ScanProgress& progress);

// While a look runs, at most one progress event goes out per interval, and the first no sooner
// than one interval after the look began.
inline constexpr std::chrono::milliseconds kScanProgressInterval{500};

// The counts of one look. The walk updates them from several threads at once.
struct ScanCounters {
    // Starts the clock of the look: the first event may go out one interval from now.
    explicit ScanCounters(ScanProgressSink sink);

    const ScanProgressSink sink;
    std::atomic<uint64_t> folders_opened{0};
    // Entries in the look's found list so far, counted as the walk finds them.
    std::atomic<uint64_t> files_found{0};
    std::atomic<uint64_t> files_left_out_for_size{0};
    // ROM files whose path is not valid UTF-8: their text form would not lead back to them.
    std::atomic<uint64_t> files_left_out_for_name{0};
    // Steady-clock reading of the last event sent, or of the start of the look.
    std::atomic<std::chrono::steady_clock::rep> last_event;
    // Keeps events in order: a look's final event never overtakes an earlier one.
    std::mutex send_lock;
};

enum class ScanStage { Running, Done };

// Sends a progress event with the folders opened so far and `files_found`; while the look is
// running only when an interval has passed since the last one. A sink that throws is ignored.
void emit_scan_progress(ScanCounters& counters, uint64_t files_found, ScanStage stage);

}  // namespace cartola
