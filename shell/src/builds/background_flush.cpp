#include "builds/background_flush.h"

#include <chrono>
#include <system_error>

#include "base/file_io.h"
#include "platform/thread.h"

namespace cartola {
namespace {

constexpr std::chrono::milliseconds kPause{20};

}  // namespace

BackgroundFlush::BackgroundFlush(std::filesystem::path folder) : m_folder(std::move(folder)) {
    try {
        m_thread = platform::start_thread([this] { run(); });
    } catch (const std::system_error&) {
        // Without the thread the final flush does all the work; nothing is less safe.
    }
}

BackgroundFlush::~BackgroundFlush() {
    stop();
}

void BackgroundFlush::wrote() {
    {
        std::lock_guard guard(m_lock);
        m_written = true;
    }
    m_wake.notify_one();
}

Result<> BackgroundFlush::finish() {
    stop();
    return flush_file_system(m_folder);
}

void BackgroundFlush::stop() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void BackgroundFlush::run() {
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_written || m_stopping; });
        if (m_stopping) {
            return;
        }
        m_written = false;
        guard.unlock();
        // A failure here is met again by the final flush, which reports it.
        (void)flush_file_system(m_folder);
        guard.lock();
        // A pause between flushes: flushing without one keeps the disk busy with many small
        // writes and holds up the download's own writes to pages under write-back.
        m_wake.wait_for(guard, kPause, [this] { return m_stopping; });
    }
}

}  // namespace cartola
