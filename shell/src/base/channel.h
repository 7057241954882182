#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace cartola {

// An unbounded first-in first-out queue with many senders and one receiver. It closes when
// the last sender is gone; the receiver then drains what is left and learns that it closed.
template <class T>
class Channel {
    struct Core {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<T> items;
        size_t senders = 0;
    };

  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<Core> core) : m_core(std::move(core)) { attach(); }
        Sender(const Sender& other) : m_core(other.m_core) { attach(); }
        Sender(Sender&&) noexcept = default;
        Sender& operator=(const Sender&) = delete;
        Sender& operator=(Sender&&) = delete;
        ~Sender() {
            if (!m_core) {
                return;
            }
            std::lock_guard guard(m_core->lock);
            if (--m_core->senders == 0) {
                m_core->ready.notify_all();
            }
        }

        // Never blocks; the queue has no bound.
        void send(T item) const {
            {
                std::lock_guard guard(m_core->lock);
                m_core->items.push_back(std::move(item));
            }
            m_core->ready.notify_one();
        }

      private:
        void attach() {
            std::lock_guard guard(m_core->lock);
            ++m_core->senders;
        }
        std::shared_ptr<Core> m_core;
    };

    enum class Status { Item, Timeout, Closed };

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

        // Waits up to `timeout` for an item.
        Status receive_for(std::chrono::milliseconds timeout, std::optional<T>& item) {
            std::unique_lock guard(m_core->lock);
            const bool woke = m_core->ready.wait_for(
                guard, timeout, [&] { return !m_core->items.empty() || m_core->senders == 0; });
            if (!m_core->items.empty()) {
                item.emplace(std::move(m_core->items.front()));
                m_core->items.pop_front();
                return Status::Item;
            }
            return woke ? Status::Closed : Status::Timeout;
        }

      private:
        std::shared_ptr<Core> m_core;
    };

    static std::pair<Sender, Receiver> make() {
        auto core = std::make_shared<Core>();
        return {Sender(core), Receiver(core)};
    }
};

}  // namespace cartola
