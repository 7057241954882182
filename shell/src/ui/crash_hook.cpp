#include "ui/crash_hook.h"

#include "startup/log.h"

namespace cartola {

void crash_hook(const platform::CrashReport& report) {
    write_crash_log_line("CRASH: " + report.description + "\n" + report.stack_trace);
}

}  // namespace cartola
