#pragma once

#include "platform/crash.h"

namespace cartola {

// Puts an unrecoverable failure into the log: "CRASH: ", what failed, a line break and the
// failing thread's stack trace. Safe inside a signal handler: it allocates nothing.
void crash_hook(const platform::CrashReport& report);

}  // namespace cartola
