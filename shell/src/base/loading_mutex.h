#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace cartola {

// A mutex for data that may still be loading on a thread of its own. Between begin_loading()
// and loaded(), lock() waits for the load to end, so that no holder ever sees half-loaded data
// and only the work that needs the data waits for it. The loader itself writes the data without
// the lock, before loaded(); everyone else takes the lock as usual.
class LoadingMutex {
  public:
    void lock() {
        wait_until_loaded();
        m_mutex.lock();
    }
    bool try_lock() { return !m_loading.load(std::memory_order_acquire) && m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

    // Called before the loader starts and before anyone else can take the lock.
    void begin_loading() { m_loading.store(true, std::memory_order_release); }

    // The loader's last step: the data is whole, and waiting holders may go on.
    void loaded() {
        // Notified under the lock: a waiter that goes on may end the life of this mutex, so
        // the loader must be done with it before any waiter can return.
        std::lock_guard guard(m_gate_lock);
        m_loading.store(false, std::memory_order_release);
        m_gate.notify_all();
    }

  private:
    void wait_until_loaded() {
        if (!m_loading.load(std::memory_order_acquire)) {
            return;
        }
        std::unique_lock guard(m_gate_lock);
        m_gate.wait(guard, [this] { return !m_loading.load(std::memory_order_acquire); });
    }

    std::mutex m_mutex;
    std::atomic<bool> m_loading{false};
    std::mutex m_gate_lock;
    std::condition_variable m_gate;
};

}  // namespace cartola
