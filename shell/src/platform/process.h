#pragma once

#include <filesystem>

#include "base/result.h"

namespace cartola::platform {

// The full path of the running executable, as the system reports it.
[[nodiscard]] Result<std::filesystem::path> executable_path();

// The names of the platform the program was built for, such as "linux" and "x86_64".
const char* os_name();
const char* arch_name();

}  // namespace cartola::platform

namespace cartola::platform {

// Ends the process at once with this exit status. Nothing is left to flush: the log writes
// straight to the system, and detached worker threads must not see the program's statics
// being torn down around them.
[[noreturn]] void end_process(int status);

}  // namespace cartola::platform
