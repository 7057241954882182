#include "commands/new_files.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/path_text.h"
#include "platform/thread.h"
#include "startup/log.h"
#include "startup/seen_list.h"

namespace cartola {
namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
    Clock::time_point changed;
    uint64_t length = 0;
};

std::optional<struct stat> examine(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

uint64_t whole_seconds_since_1970(const struct stat& info) {
    return info.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(info.st_mtim.tv_sec);
}

// A settled file is offered only when it is a regular file of its own (a link is skipped, as
// the look through the folders skips links) within the size limit.
bool is_offerable(const std::string& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kRomSizeLimit) {
        return false;
    }
    struct stat own;
    return ::lstat(path.c_str(), &own) == 0 && !S_ISLNK(own.st_mode);
}

bool already_read(State& state, const std::string& text, const struct stat& info) {
    std::lock_guard guard(state.seen_lock);
    const std::optional<SeenEntry> entry = state.seen.find(text);
    return entry && entry->size == static_cast<uint64_t>(info.st_size) &&
           entry->modified == whole_seconds_since_1970(info);
}

class NewFileSweeper {
  public:
    explicit NewFileSweeper(State& state) : m_state(state) {}

    void take(std::string path) {
        const auto info = examine(path);
        m_pending[std::move(path)] =
            Pending{Clock::now(), info ? static_cast<uint64_t>(info->st_size) : 0};
    }

    bool empty() const { return m_pending.empty(); }

    // The files that settled since the last sweep and are to be offered.
    std::vector<RomFile> sweep() {
        std::vector<RomFile> offered;
        size_t not_utf8 = 0;
        const auto now = Clock::now();
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            const auto info = examine(it->first);
            if (!info) {
                it = m_pending.erase(it);
                continue;
            }
            const auto length = static_cast<uint64_t>(info->st_size);
            if (length != it->second.length) {
                it->second = Pending{now, length};
                ++it;
                continue;
            }
            if (now - it->second.changed < kNewFileSettle) {
                ++it;
                continue;
            }
            if (is_offerable(it->first, *info)) {
                // A name that is not UTF-8 has no text that read_rom could open again.
                if (!is_valid_utf8(it->first)) {
                    ++not_utf8;
                } else if (!already_read(m_state, it->first, *info)) {
                    offered.push_back(make_rom_file_from_text(it->first, length));
                }
            }
            it = m_pending.erase(it);
        }
        if (not_utf8 != 0) {
            write_log_line(std::to_string(not_utf8) +
                           " file(s) left out: their names are not UTF-8");
        }
        return offered;
    }

  private:
    State& m_state;
    // By the path as the watch reported it.
    std::unordered_map<std::string, Pending> m_pending;
};

}  // namespace

void run_new_file_thread(State& state, NewFileChannel::Receiver receiver, const NewFilesSink& sink,
                         std::stop_token stop) {
    NewFileSweeper sweeper(state);
    // A sweep examines every pending file. A burst of thousands of paths with a sweep after
    // each would take time quadratic in their number, so sweeps come once per wait at most:
    // while files are pending, the wait ends when the next sweep is due.
    auto last_sweep = Clock::now() - kNewFileWait;
    while (!stop.stop_requested()) {
        const auto since_sweep = Clock::now() - last_sweep;
        const auto wait =
            sweeper.empty() || since_sweep >= kNewFileWait
                ? kNewFileWait
                : std::chrono::ceil<std::chrono::milliseconds>(kNewFileWait - since_sweep);
        std::optional<std::filesystem::path> path;
        const auto status = receiver.receive_for(wait, path);
        if (status == NewFileChannel::Status::Item) {
            sweeper.take(std::move(*path).native());
        } else if (status == NewFileChannel::Status::Closed) {
            return;
        }
        if (sweeper.empty() || Clock::now() - last_sweep < kNewFileWait) {
            continue;
        }
        last_sweep = Clock::now();
        const std::vector<RomFile> files = sweeper.sweep();
        if (files.empty()) {
            continue;
        }
        write_log_line(std::to_string(files.size()) +
                       " new ROM file(s) copied into a watched folder");
        // The payload of "rt-files": RomFile records in their field order, as scan answers them.
        sink(serialise_rom_files(files));
    }
}

void start_new_file_thread(platform::App app, NewFileReceiverHolder& holder) {
    std::optional<NewFileChannel::Receiver> receiver;
    {
        std::lock_guard guard(holder.lock);
        receiver.swap(holder.receiver);
    }
    if (!receiver) {
        return;
    }
    platform::start_thread([app, receiver = std::move(*receiver)] {
        run_new_file_thread(app.state<State>(), receiver, [&app](std::string payload) {
            app.emit_json_text("rt-files", std::move(payload));
        });
    }).detach();
}

}  // namespace cartola
