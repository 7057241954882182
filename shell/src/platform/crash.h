#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace cartola::platform {

// What the crash hook is told. Both texts live only for the call of the hook.
struct CrashReport {
    std::string_view description;  // what failed, with its source location where known
    std::string_view stack_trace;  // one frame a line, the failing thread's
};

// The hook also runs inside the handler of a fatal signal, on whichever thread crashed,
// possibly while that thread held the memory allocator's lock or any other: it must not
// allocate and must not wait for a lock without a limit.
using CrashHook = void (*)(const CrashReport&);

// Installs the process-wide crash hook: fatal signals and uncaught exceptions of any thread
// are reported to it, then the process ends with exit status 101. The calling thread gets
// its signal stack here; every other thread gets one from start_thread.
void install_crash_hook(CrashHook hook);

// Reports a failure that the program survives (work of a command that threw) to the hook,
// when one is installed, with the calling thread's stack trace.
void report_failure(const std::string& description);

// A fatal failure of the calling thread: reported to the hook when one is installed, then
// the process ends with exit status 101.
[[noreturn]] void fatal(const std::string& description,
                        std::source_location where = std::source_location::current());

inline constexpr int kCrashExitStatus = 101;

}  // namespace cartola::platform
