/*
 * Answers questions about the running process on Linux and ends it.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/process.h"

namespace cartola::platform {

Result<std::filesystem::path> executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return fail_errno(errno);
        }
        // readlink adds no terminator and cuts silently, so a full buffer is ambiguous: a 256-byte
        // path fills the first one and is read again with 512.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return std::filesystem::path(buffer);
        }
        // The link may have been cut short: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

const char* os_name() {
    return "linux";
}

// Chosen at compile time: a 32-bit x86 build reports "x86" even on a 64-bit machine.
const char* arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

}  // namespace cartola::platform

namespace cartola::platform {

void end_process(int status) {
    // _exit skips exit handlers and static destructors, and would drop buffered stdio output too.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace cartola::platform
