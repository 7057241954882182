#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace cartola::platform {

// A pool for blocking work that starts a new thread whenever work arrives and no thread is
// idle, so that work which waits (on a dialog, on the network) never starves the rest.
// Threads idle for longer than `idle_timeout` end.
class ThreadPool {
  public:
    explicit ThreadPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> work);

    size_t thread_count() const;

  private:
    void worker();

    const std::chrono::milliseconds m_idle_timeout;
    mutable std::mutex m_lock;
    std::condition_variable m_ready;
    std::condition_variable m_finished;
    std::deque<std::function<void()>> m_queue;
    size_t m_threads = 0;
    size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace cartola::platform
