// The threads the commands run on: queued tasks one at a time in the order
// they came, away from the caller; finish() waits for every task.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/task_runner.h"

namespace lv {
namespace {

TEST(ThreadTaskRunner, QueuedTasksRunInOrderOneAtATimeAwayFromTheCaller) {
    ThreadTaskRunner tasks;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 50; ++i) {
        tasks.queue([&, i] {
            const int now = ++running;
            most = std::max(most.load(), now);
            if (std::this_thread::get_id() == caller) on_caller = true;
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            --running;
        });
    }
    tasks.finish();  // runs what is queued to its end
    std::vector<int> want(50);
    for (int i = 0; i < 50; ++i) want[i] = i;
    EXPECT_EQ(order, want);
    EXPECT_EQ(most, 1);
    EXPECT_FALSE(on_caller);
}

TEST(ThreadTaskRunner, FinishWaitsForEverySpawnedTaskAndTakesNoneAfterwards) {
    auto tasks = std::make_unique<ThreadTaskRunner>();
    std::latch started(3);
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        tasks->spawn([&] {
            started.count_down();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++ended;
        });
    }
    started.wait();
    tasks->finish();
    EXPECT_EQ(ended, 3);
    bool ran = false;
    tasks->spawn([&] { ran = true; });
    tasks->queue([&] { ran = true; });
    tasks.reset();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lv
