#include "startup/log.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace cartola {
namespace {

constexpr char kLogName[] = "log.txt";
constexpr char kOldLogName[] = "log-old.txt";

// "HH:MM:SS UTC  ": the part of a line before the message.
constexpr size_t kStampLength = 14;
using Stamp = std::array<char, kStampLength>;

// How long the crash hook waits for a log lock held by another thread before it writes
// anyway: long enough for any ordinary line to finish, short enough not to stall a crash.
constexpr auto kCrashLockWait = std::chrono::seconds(1);

Stamp make_stamp(int64_t unix_seconds) {
    const uint64_t seconds = unix_seconds > 0 ? static_cast<uint64_t>(unix_seconds) : 0;
    const unsigned fields[3] = {static_cast<unsigned>((seconds / 3600) % 24),
                                static_cast<unsigned>((seconds / 60) % 60),
                                static_cast<unsigned>(seconds % 60)};
    Stamp stamp = {'0', '0', ':', '0', '0', ':', '0', '0', ' ', 'U', 'T', 'C', ' ', ' '};
    for (size_t i = 0; i < 3; ++i) {
        stamp[i * 3] = static_cast<char>('0' + fields[i] / 10);
        stamp[i * 3 + 1] = static_cast<char>('0' + fields[i] % 10);
    }
    return stamp;
}

int64_t clock_seconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 0;
    }
    return static_cast<int64_t>(now.tv_sec);
}

// The process-wide log: filled at most once, then never closed or switched. The descriptor
// is read without the lock, so it is published atomically after the file is open.
struct LogHolder {
    std::atomic<bool> claimed{false};
    std::atomic<int> fd{-1};
    std::timed_mutex lock;
    // The thread inside the lock, so that a crash of that very thread does not wait for it.
    std::atomic<std::thread::id> owner{};
    // True after a write that stopped inside a line.
    std::atomic<bool> inside_a_line{false};
};

LogHolder& holder() {
    // Never destroyed: threads may still log while the process ends.
    static LogHolder* const instance = new LogHolder;
    return *instance;
}

// Hands the whole line to the system, normally in one writev. A short write (a full disk
// with a little room left, a huge crash report) is continued; an error drops the rest of the
// line, which is all a log line can do about it. A line cut short that way leaves the file
// inside a line, so the next line first ends it: no line is ever glued onto a broken one.
// Allocates nothing: the crash hook writes through here too.
void write_line(LogHolder& log, int fd, const Stamp& stamp,
                std::span<const std::string_view> message_parts) {
    static constexpr char kLineFeed = '\n';
    const size_t break_length = log.inside_a_line.load(std::memory_order_relaxed) ? 1 : 0;
    iovec parts[kMaxCrashLineParts + 3];
    int left = 0;
    parts[left++] = {const_cast<char*>(&kLineFeed), break_length};
    parts[left++] = {const_cast<char*>(stamp.data()), stamp.size()};
    for (const std::string_view part :
         message_parts.first(std::min(message_parts.size(), kMaxCrashLineParts))) {
        parts[left++] = {const_cast<char*>(part.data()), part.size()};
    }
    parts[left++] = {const_cast<char*>(&kLineFeed), 1};
    iovec* next = parts;
    size_t written_total = 0;
    while (left > 0) {
        const ssize_t written = ::writev(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        auto done = static_cast<size_t>(written);
        written_total += done;
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    // Nothing written leaves the file as it was; the line break alone ends the broken line.
    if (written_total > 0) {
        log.inside_a_line.store(left > 0 && written_total > break_length,
                                std::memory_order_relaxed);
    }
}

}  // namespace

std::string format_log_line(int64_t unix_seconds, std::string_view message) {
    const Stamp stamp = make_stamp(unix_seconds);
    std::string line;
    line.reserve(stamp.size() + message.size() + 1);
    line.append(stamp.data(), stamp.size());
    line.append(message);
    line.push_back('\n');
    return line;
}

void write_log_line(std::string_view message) {
    // The clock is read before the lock, so waiting for the lock never shifts the time.
    const Stamp stamp = make_stamp(clock_seconds());
    LogHolder& log = holder();
    const int fd = log.fd.load(std::memory_order_acquire);
    if (fd < 0) {
        return;
    }
    std::lock_guard guard(log.lock);
    log.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    write_line(log, fd, stamp, {&message, 1});
    log.owner.store(std::thread::id(), std::memory_order_relaxed);
}

void write_crash_log_line(std::span<const std::string_view> message_parts) {
    const Stamp stamp = make_stamp(clock_seconds());
    LogHolder& log = holder();
    const int fd = log.fd.load(std::memory_order_acquire);
    if (fd < 0) {
        return;
    }
    if (log.owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        write_line(log, fd, stamp, message_parts);
        return;
    }
    // A timed wait on the mutex is a futex call with a timeout: no allocation, no other lock.
    const bool locked = log.lock.try_lock_for(kCrashLockWait);
    write_line(log, fd, stamp, message_parts);
    if (locked) {
        log.lock.unlock();
    }
}

void write_crash_log_line(std::string_view message) {
    write_crash_log_line({&message, 1});
}

void open_log(const std::filesystem::path& data_folder) {
    LogHolder& log = holder();
    if (log.claimed.exchange(true)) {
        return;
    }
    const auto current = data_folder / kLogName;
    // Most often this fails because there is no "log.txt" yet; either way the new lines go
    // to "log.txt".
    ::rename(current.c_str(), (data_folder / kOldLogName).c_str());
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        log.fd.store(fd, std::memory_order_release);
    }
}

LogLockHolderForTesting::LogLockHolderForTesting() {
    holder().lock.lock();
    holder().owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

LogLockHolderForTesting::~LogLockHolderForTesting() {
    holder().owner.store(std::thread::id(), std::memory_order_relaxed);
    holder().lock.unlock();
}


namespace {

// The first `count` code points of UTF-8 text.
std::string_view first_code_points(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a code point.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

}  // namespace

std::string log_text(std::string_view text) {
    return std::string(first_code_points(text, kLoggedValueCodePoints));
}

std::string log_path(std::string_view path) {
    const std::string_view kept = first_code_points(path, kLoggedValueCodePoints);
    std::string out;
    out.reserve(kept.size());
    for (const char c : kept) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace cartola
