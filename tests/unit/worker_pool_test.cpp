#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A count that tests wait on, with a bound so a fault fails the test instead of hanging it.
class Counter {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool reaches(int wanted, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= wanted; });
    }
    int value() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(WorkerPool, RunsEveryTaskSideBySideUpToItsThreadLimit) {
    WorkerPool pool(4);
    Counter started, done;
    std::atomic<bool> release{false};
    std::atomic<int> running{0}, most{0};
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(pool.spawn([&] {
            int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            started.add();
            while (!release) std::this_thread::sleep_for(1ms);
            --running;
            done.add();
        }));
    }
    // Four tasks block side by side; the other eight wait for a free worker.
    ASSERT_TRUE(started.reaches(4));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(started.value(), 4);
    release = true;
    ASSERT_TRUE(done.reaches(12));
    EXPECT_EQ(most, 4);
}

TEST(WorkerPool, AThrowingTaskDoesNotStopTheOthers) {
    WorkerPool pool(1);
    Counter done;
    pool.spawn([] { throw std::runtime_error("task failed"); });
    pool.spawn([] { throw 42; });
    pool.spawn([&] { done.add(); });
    EXPECT_TRUE(done.reaches(1));
}

TEST(WorkerPool, ShutdownFinishesWhatWasQueuedThenTakesNothingMore) {
    WorkerPool pool(1);
    Counter done;
    std::atomic<bool> spawned_late{true};
    // The only worker is busy when shutdown starts; the task queued behind it still runs, and
    // what it posts once the pool is shutting down is dropped.
    pool.spawn([&] {
        std::this_thread::sleep_for(300ms);
        done.add();
    });
    pool.spawn([&] {
        done.add();
        std::this_thread::sleep_for(100ms);  // shutdown has long begun by now
        spawned_late = pool.spawn([&] { done.add(); });
    });
    pool.shutdown();
    EXPECT_EQ(done.value(), 2) << "shutdown returns after the running and queued tasks, not before";
    EXPECT_FALSE(spawned_late);
    EXPECT_FALSE(pool.spawn([&] { done.add(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(done.value(), 2);
}

TEST(WorkerPool, IdleWorkersDoNotHoldUpShutdown) {
    auto pool = std::make_unique<WorkerPool>(8);
    Counter done;
    for (int i = 0; i < 8; ++i) pool->spawn([&] { done.add(); });
    ASSERT_TRUE(done.reaches(8));
    // Its workers now wait a minute for more work; shutting down wakes them at once.
    auto started = std::chrono::steady_clock::now();
    pool.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace corvane
