#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/crash.h"

namespace cartola::platform {
namespace {

// Set once by install_crash_hook and never freed: a crash can come at any time, also while the
// process is ending.
CrashHook* g_hook = nullptr;
std::atomic<bool> g_crashing{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

std::string frame_text(void* address) {
    char line[64];
    std::snprintf(line, sizeof line, "%p", address);
    std::string out = line;
    Dl_info info{};
    if (::dladdr(address, &info) == 0) {
        return out;
    }
    if (info.dli_sname != nullptr) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
        out += ' ';
        out += status == 0 && demangled ? demangled.get() : info.dli_sname;
        std::snprintf(
            line, sizeof line, "+0x%zx",
            static_cast<size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_saddr)));
        out += line;
    }
    if (info.dli_fname != nullptr) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        out += " (";
        out += slash != nullptr ? slash + 1 : info.dli_fname;
        std::snprintf(
            line, sizeof line, "+0x%zx",
            static_cast<size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
        out += line;
        out += ')';
    }
    return out;
}

// Reports a fatal failure once; a second thread that crashes meanwhile waits for the first
// report to end the process.
[[noreturn]] void report_and_end(const std::string& description, int skip) {
    if (g_crashing.exchange(true)) {
        for (;;) {
            ::pause();
        }
    }
    if (g_hook != nullptr) {
        (*g_hook)(CrashReport{description, capture_stack_trace(skip + 1)});
    }
    ::_exit(kCrashExitStatus);
}

void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
    char text[160];
    const char* name = ::sigabbrev_np(signal_number);
    if (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
        signal_number == SIGILL) {
        std::snprintf(text, sizeof text, "signal SIG%s (%s) at address %p", name ? name : "?",
                      ::sigdescr_np(signal_number), info != nullptr ? info->si_addr : nullptr);
    } else {
        std::snprintf(text, sizeof text, "signal SIG%s (%s)", name ? name : "?",
                      ::sigdescr_np(signal_number));
    }
    report_and_end(text, 1);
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
    report_and_end(description, 1);
}

void install_signal_handlers() {
    // A stack overflow leaves no stack to run the handler on, so the main thread gets a
    // stack of its own for it.
    static char alternate_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kFatalSignals) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

std::string capture_stack_trace(int skip) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::string out;
    for (int i = skip + 1, n = 0; i < count; ++i, ++n) {
        out += "  #" + std::to_string(n) + ' ' + frame_text(frames[i]) + '\n';
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

void install_crash_hook(CrashHook hook) {
    g_hook = new CrashHook(std::move(hook));
    // The first backtrace loads the unwinder; do it now rather than inside a crash.
    void* warm_up[1];
    ::backtrace(warm_up, 1);
    std::set_terminate(on_terminate);
    install_signal_handlers();
}

void report_failure(const std::string& description) {
    if (g_hook != nullptr) {
        (*g_hook)(CrashReport{description, capture_stack_trace(1)});
    }
}

void fatal(const std::string& description, std::source_location where) {
    report_and_end(description + " at " + where.file_name() + ":" + std::to_string(where.line()),
                   1);
}

}  // namespace cartola::platform
