#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace cartola::platform {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, WorkThatWaitsNeverHoldsUpLaterWork) {
    ThreadPool pool;
    // Each piece of work waits for the one submitted after it: with a fixed number of
    // threads this would deadlock as soon as the pool was full.
    constexpr int kDepth = 64;
    std::vector<std::promise<void>> released(kDepth);
    std::atomic<int> finished{0};
    for (int i = 0; i < kDepth; ++i) {
        pool.submit([&, i] {
            if (i + 1 < kDepth) {
                released[i + 1].get_future().wait();
            }
            released[i].set_value();
            ++finished;
        });
    }
    // Released in reverse: the last one runs at once.
    ASSERT_EQ(released[0].get_future().wait_for(30s), std::future_status::ready);
}

TEST(ThreadPool, IdleThreadsEndAfterTheirTimeout) {
    ThreadPool pool(50ms);
    for (int round = 0; round < 20; ++round) {
        std::promise<void> done;
        pool.submit([&] { done.set_value(); });
        done.get_future().wait();
    }
    for (int i = 0; i < 2000 && pool.thread_count() > 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(ThreadPool, RunsEverythingSubmittedFromManyThreads) {
    std::atomic<int> count{0};
    {
        ThreadPool pool;
        std::vector<std::thread> submitters;
        for (int t = 0; t < 8; ++t) {
            submitters.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    pool.submit([&] { ++count; });
                }
            });
        }
        for (auto& submitter : submitters) {
            submitter.join();
        }
        while (count.load() < 4000) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(count.load(), 4000);
}

}  // namespace
}  // namespace cartola::platform
