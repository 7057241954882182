#include "ui/crash_hook.h"

#include "startup/log.h"

namespace cartola {

void crash_hook(const platform::CrashReport& report) {
    // Written in parts: inside a signal handler nothing may be allocated to join them.
    const std::string_view parts[] = {"CRASH: ", report.description, "\n", report.stack_trace};
    write_crash_log_line(parts);
}

}  // namespace cartola
