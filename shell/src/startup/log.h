#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace cartola {

// The one way to write to the log: a line "HH:MM:SS UTC  message\n". Callable from any thread
// at any time; before the log is open (or when it could not be opened) the message is lost.
// Nothing is buffered in the process: the line has reached the system when this returns.
// The log lock is the innermost lock of the shell: callers may hold their own locks.
void write_log_line(std::string_view message);

// Values from outside the shell (paths from the page or from the disk, folder texts, texts of
// the page or of the network) enter a log line through these, so that no value can flood the
// log or forge a line of its own. Both keep the first 2000 code points; log_path also writes a
// line break (CR or LF) as the two characters "\n" or "\r". The page's own texts go through
// log_text and keep their line breaks.
inline constexpr size_t kLoggedValueCodePoints = 2000;
std::string log_text(std::string_view text);
std::string log_path(std::string_view path);

// The same line for the crash hook, its message given in parts that are written one after
// the other. It runs inside the handler of a fatal signal, so it allocates nothing. A crash
// may come while a thread, possibly the crashing one itself, holds the log lock, so this
// waits for it at most about one second (not at all when the calling thread is the holder)
// and then writes anyway.
inline constexpr size_t kMaxCrashLineParts = 8;
void write_crash_log_line(std::span<const std::string_view> message_parts);
void write_crash_log_line(std::string_view message);

// Rotates "log.txt" to "log-old.txt" in the data folder and opens a new "log.txt" for
// appending. Only the first call of a process does anything. Failures are silent: the
// rotation's is ignored, and a log that cannot be opened leaves every message of the run
// dropped.
void open_log(const std::filesystem::path& data_folder);

// The text of one log line for a clock reading in seconds since 1970 (negative counts as 0).
std::string format_log_line(int64_t unix_seconds, std::string_view message);

// Test support, unused by the shell: holds the log lock for as long as it lives, on the
// constructing thread, as a thread stuck inside a log write would.
class LogLockHolderForTesting {
  public:
    LogLockHolderForTesting();
    ~LogLockHolderForTesting();
    LogLockHolderForTesting(const LogLockHolderForTesting&) = delete;
    LogLockHolderForTesting& operator=(const LogLockHolderForTesting&) = delete;
};

}  // namespace cartola
