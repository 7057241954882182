#include "startup/data_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "base/file_io.h"
#include "base/unique_fd.h"

namespace cartola {

std::filesystem::path data_folder_for(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    return (folder.empty() ? std::filesystem::path(".") : folder) / kDataFolderName;
}

bool run_write_test(const std::filesystem::path& data_folder) {
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    const bool folder_made = !error;
    const auto test_file = data_folder / ".write-test";
    bool file_made = false;
    if (folder_made) {
        // Made afresh: truncating an existing entry through a link would empty a file outside
        // the data folder, and opening a FIFO would hang the start.
        UniqueFd fd(create_fresh_file(test_file));
        file_made = static_cast<bool>(fd);
    }
    // Also after a failure: a stale test file of an earlier run must not stay behind.
    ::unlink(test_file.c_str());
    return folder_made && file_made;
}

}  // namespace cartola
