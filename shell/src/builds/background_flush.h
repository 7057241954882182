#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/result.h"

namespace cartola {

// Puts the files of a download on disk while the download goes on. One flush of the whole file
// system at the end would wait for every byte of the download (and whatever else the machine
// has written) at once; a flush of each file would wait for the disk once per file. Instead a
// thread of its own flushes the file system holding `folder` again and again while files
// arrive, so that the final flush, which alone is relied on, finds almost nothing left.
class BackgroundFlush {
  public:
    explicit BackgroundFlush(std::filesystem::path folder);
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // A file was written below the folder.
    void wrote();

    // Stops the thread, then flushes once more: when it succeeds, everything written so far
    // is on disk. On failure the system's text is given.
    [[nodiscard]] Result<> finish();

  private:
    void run();
    void stop();

    const std::filesystem::path m_folder;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_written = false;
    bool m_stopping = false;
    std::jthread m_thread;
};

}  // namespace cartola
