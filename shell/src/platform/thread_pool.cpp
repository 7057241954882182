#include "platform/thread_pool.h"

#include <thread>

#include "platform/thread.h"

namespace cartola::platform {

ThreadPool::ThreadPool(std::chrono::milliseconds idle_timeout) : m_idle_timeout(idle_timeout) {}

ThreadPool::~ThreadPool() {
    std::unique_lock guard(m_lock);
    m_stopping = true;
    m_ready.notify_all();
    m_finished.wait(guard, [&] { return m_threads == 0; });
}

void ThreadPool::submit(std::function<void()> work) {
    std::lock_guard guard(m_lock);
    m_queue.push_back(std::move(work));
    // Every queued item beyond the idle threads gets a thread of its own, so a piece of work
    // that waits for a long time never holds up the ones behind it.
    if (m_idle >= m_queue.size()) {
        m_ready.notify_one();
        return;
    }
    ++m_threads;
    start_thread([this] { worker(); }).detach();
}

size_t ThreadPool::thread_count() const {
    std::lock_guard guard(m_lock);
    return m_threads;
}

void ThreadPool::worker() {
    std::unique_lock guard(m_lock);
    for (;;) {
        if (m_queue.empty()) {
            if (m_stopping) {
                break;
            }
            ++m_idle;
            const bool got_work = m_ready.wait_for(guard, m_idle_timeout,
                                                   [&] { return !m_queue.empty() || m_stopping; });
            --m_idle;
            if (!got_work) {
                break;
            }
            continue;
        }
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        guard.unlock();
        work();
        // Whatever the work captured is released before the lock is taken again.
        work = nullptr;
        guard.lock();
    }
    --m_threads;
    m_finished.notify_all();
}

}  // namespace cartola::platform
