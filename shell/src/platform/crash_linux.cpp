#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>

#include "platform/crash.h"
#include "platform/fixed_text.h"
#include "platform/stack_trace.h"
#include "platform/thread.h"

namespace cartola::platform {
namespace {

// Set by install_crash_hook; a crash can come at any time, also while the process is ending.
std::atomic<CrashHook> g_hook{nullptr};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

// Everything the report of a fatal failure is built in. It is static because the failing
// thread may hold the memory allocator's lock (a crash inside malloc, or glibc's abort on a
// corrupted heap) and its own stack may be the one that overflowed. Only the thread that
// claimed the report touches it.
struct FatalReport {
    char description[512];
    size_t description_length;
    void* frames[kMaxStackFrames + 8];
    FrameModule modules[kMaxStackFrames];
    MemoryMapScratch memory_map;
    char trace[kMaxStackFrames * 192];
};
FatalReport g_report;

// The system id of the thread that reports a fatal failure, or 0 before any.
std::atomic<pid_t> g_reporter{0};
// Whether that thread has called the hook already.
std::atomic<bool> g_hook_called{false};

std::string_view reported_description() {
    return {g_report.description, g_report.description_length};
}

void call_hook(std::string_view stack_trace) {
    g_hook_called.store(true);
    if (CrashHook hook = g_hook.load()) {
        hook(CrashReport{reported_description(), stack_trace});
    }
}

// Makes the calling thread the one that reports the fatal failure. Another thread that fails
// meanwhile waits for that report to end the process. A fault of the reporting thread inside
// its own report (a stack too broken to walk) reports what it has and ends the process.
void claim_report() {
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t reporter = 0;
    if (g_reporter.compare_exchange_strong(reporter, self)) {
        return;
    }
    if (reporter == self) {
        if (!g_hook_called.load()) {
            call_hook("  (the stack could not be walked)");
        }
        ::_exit(kCrashExitStatus);
    }
    for (;;) {
        ::pause();
    }
}

void set_description(std::string_view text) {
    FixedText description(g_report.description, sizeof g_report.description);
    description.add(text);
    g_report.description_length = description.view().size();
}

// Walks the stack, hands the report to the hook and ends the process. Nothing here allocates
// or locks. The trace starts at the frame that was interrupted, when that is known, and
// otherwise below the `skip` innermost frames (this function's and its callers' in here).
[[noreturn, gnu::noinline]] void finish_report(int skip, void* interrupted_at) {
    const int count = ::backtrace(g_report.frames, static_cast<int>(std::size(g_report.frames)));
    int first = std::min(count, skip);
    for (int i = 0; interrupted_at != nullptr && i < count; ++i) {
        if (g_report.frames[i] == interrupted_at) {
            first = i;
            break;
        }
    }
    const int frames = std::min(count - first, kMaxStackFrames);
    find_frame_modules(g_report.frames + first, frames, g_report.modules, g_report.memory_map);
    FixedText trace(g_report.trace, sizeof g_report.trace);
    for (int i = 0; i < frames; ++i) {
        format_frame(trace, i, g_report.frames[first + i], g_report.modules[i], {});
    }
    trace.drop_last();
    call_hook(trace.view());
    ::_exit(kCrashExitStatus);
}

// Fatal failures outside a signal handler: they may allocate to describe themselves, then
// share the signal's way of reporting. The trace starts at the caller of fatal() or at the
// frame that called std::terminate.
[[noreturn, gnu::noinline]] void report_fatal(const std::string& description) {
    claim_report();
    set_description(description);
    finish_report(3, nullptr);
}

void* interrupted_address(void* context) {
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(machine->uc_mcontext.pc);
#else
    (void)machine;
    return nullptr;
#endif
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
    claim_report();
    FixedText description(g_report.description, sizeof g_report.description);
    const char* name = ::sigabbrev_np(signal_number);
    const char* text = ::sigdescr_np(signal_number);
    description.add("signal SIG");
    description.add(name != nullptr ? name : "?");
    description.add(" (");
    description.add(text != nullptr ? text : "?");
    description.add(")");
    if (info != nullptr && (signal_number == SIGSEGV || signal_number == SIGBUS ||
                            signal_number == SIGFPE || signal_number == SIGILL)) {
        description.add(" at address ");
        description.add_hex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    g_report.description_length = description.view().size();
    finish_report(2, context != nullptr ? interrupted_address(context) : nullptr);
}

void on_terminate() {
    std::string description = "terminate called without an active exception";
    if (auto error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            description = std::string("uncaught exception: ") + e.what();
        } catch (...) {
            description = "uncaught exception of an unknown type";
        }
    }
    report_fatal(description);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // On the thread's own signal stack, so that a stack overflow is reported too. A fault
    // inside the report comes through again rather than killing the process silently.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kFatalSignals) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

void install_crash_hook(CrashHook hook) {
    g_hook.store(hook);
    // The first backtrace loads the unwinder, which allocates; do it now rather than inside
    // a crash.
    void* warm_up[1];
    ::backtrace(warm_up, 1);
    prepare_thread_for_crashes();
    std::set_terminate(on_terminate);
    install_signal_handlers();
}

void report_failure(const std::string& description) {
    if (CrashHook hook = g_hook.load()) {
        const std::string trace = capture_stack_trace(1);
        hook(CrashReport{description, trace});
    }
}

void fatal(const std::string& description, std::source_location where) {
    report_fatal(description + " at " + where.file_name() + ":" + std::to_string(where.line()));
}

}  // namespace cartola::platform
