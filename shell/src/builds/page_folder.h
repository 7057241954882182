#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>

namespace cartola {

// The folder of the downloaded page build in force, or nothing while the embedded build is
// shown. Shared by the State and the page-file provider.
struct PageFolderCell {
    mutable std::shared_mutex lock;
    std::optional<std::filesystem::path> folder;
};

}  // namespace cartola
