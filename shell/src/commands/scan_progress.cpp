/*
 * Turns the counts of a running look into progress events and their JSON text. Walk threads may
 * all call emit_scan_progress at once: last_event decides which of them may send, and send_lock
 * then lets one call at a time into the sink. The final event skips the interval test, so it goes
 * out however recent the last one was.
 */
#include "commands/scan_progress.h"

#include <charconv>

namespace cartola {
namespace {

void append_number(std::string& out, uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

std::chrono::steady_clock::rep steady_now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

std::string serialise_scan_progress(const ScanProgress& progress) {
    std::string out = "{\"dirs\":";
    append_number(out, progress.dirs);
    out.append(",\"files\":");
    append_number(out, progress.files);
    out.append(progress.done ? ",\"done\":true}" : ",\"done\":false}");
    return out;
}

ScanCounters::ScanCounters(ScanProgressSink sink)
    : sink(std::move(sink)), last_event(steady_now()) {}

void emit_scan_progress(ScanCounters& counters, uint64_t files_found, ScanStage stage) {
    const auto now = steady_now();
    if (stage == ScanStage::Running) {
        auto last = counters.last_event.load(std::memory_order_relaxed);
        const auto interval =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(kScanProgressInterval)
                .count();
        if (now - last < interval) {
            return;
        }
        // Of the walk's threads that notice the interval has passed, only one sends.
        if (!counters.last_event.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
            return;
        }
    } else {
        counters.last_event.store(now, std::memory_order_relaxed);
    }
    std::lock_guard guard(counters.send_lock);
    // The folder count is read under the lock, at the time of sending, while the file count is the
    // one the caller passed in.
    const ScanProgress progress{counters.folders_opened.load(std::memory_order_relaxed),
                                files_found, stage == ScanStage::Done};
    if (!counters.sink) {
        return;
    }
    try {
        counters.sink(progress);
    } catch (...) {
        // A progress event that cannot be sent is dropped; the look goes on.
    }
}

}  // namespace cartola
