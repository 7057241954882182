#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace cartola::platform {

struct CrashReport {
    std::string description;  // what failed, with its source location where known
    std::string stack_trace;  // one frame a line, the failing thread's
};

using CrashHook = std::function<void(const CrashReport&)>;

// Installs the process-wide crash hook: fatal signals and uncaught exceptions of any thread
// are reported to it, then the process ends with exit status 101.
void install_crash_hook(CrashHook hook);

// Reports a failure that the program survives (work of a command that threw) to the hook,
// when one is installed, with the calling thread's stack trace.
void report_failure(const std::string& description);

// A fatal failure of the calling thread: reported to the hook when one is installed, then
// the process ends with exit status 101.
[[noreturn]] void fatal(const std::string& description,
                        std::source_location where = std::source_location::current());

// The calling thread's stack, one frame a line, skipping `skip` innermost frames.
std::string capture_stack_trace(int skip = 0);

inline constexpr int kCrashExitStatus = 101;

}  // namespace cartola::platform
