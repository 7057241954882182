#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace cartola::platform {

enum class WatchKind { Created, Modified, Removed, Other };

// What the watch saw: one kind and the full paths it concerns. Each path is the covered
// folder's text joined with the native names below it, so a name that is not valid UTF-8
// arrives as its own bytes. A file given a new name inside a covered folder gives one Modified
// report for each of its two names.
struct WatchReport {
    WatchKind kind = WatchKind::Other;
    std::vector<std::string> paths;
};

// A report or a failure of the watch itself (the kernel's queue overflowed, a new subfolder
// could not be watched). Called on the watch's own thread, one report at a time.
using WatchHandler = std::function<void(const Result<WatchReport>&)>;

// The text for a path that is neither a file nor a folder.
inline constexpr const char* kNeitherFileNorFolder =
    "Input watch path is neither a file nor a directory.";

// One running watch over any number of folders, each with everything below it. Subfolders
// that appear later are watched as they appear and their files reported as created; when the
// kernel's queue of events overflows, every covered folder is listed again and its files
// reported as created, so no file that appeared meanwhile is missed. Dropping the watch stops
// it: once the destructor returns the handler is never called again.
class FileWatch {
  public:
    virtual ~FileWatch() = default;

    // Covers `path` and everything below it. A folder that is a link is followed; links below
    // it are not. What is already there is not reported. Fails with the system's text when
    // the folder (or one below it) cannot be watched; nothing of it is covered then, and what
    // other calls covered stays covered.
    [[nodiscard]] virtual Result<> watch_recursive(std::string_view path) = 0;
};

// Starts a watch with its own thread. Fails when the system gives no watch.
[[nodiscard]] Result<std::unique_ptr<FileWatch>> start_file_watch(WatchHandler handler);

}  // namespace cartola::platform
