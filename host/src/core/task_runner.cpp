/*
 * Runs work on threads that finish() collects: spawn starts one thread per task and keeps it in a
 * list, and queue feeds one worker that runs its tasks in order. All of it shares one mutex and
 * the finished_ flag, and once finish() has set that flag, spawn and queue drop what they are
 * given.
 */
#include "core/task_runner.h"

#include <vector>

namespace lv {

void ThreadTaskRunner::spawn(std::function<void()> task) {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        for (auto it = spawned_.begin(); it != spawned_.end();) {
            if (it->done) {
                ended.push_back(std::move(it->thread));
                it = spawned_.erase(it);
            } else {
                ++it;
            }
        }
        // A list node whose iterator the thread keeps; it stays valid while other nodes are erased
        // or the whole list is swapped.
        const auto self = spawned_.emplace(spawned_.end());
        self->thread = std::thread([this, self, task = std::move(task)]() mutable {
            task();
            task = nullptr;  // what it holds goes while the runner surely lives
            std::lock_guard lock(mutex_);
            self->done = true;
        });
    }
    for (std::thread& t : ended) t.join();  // each has at most its last lines left
}

void ThreadTaskRunner::queue(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    queued_.push_back(std::move(task));
    // The worker starts with the first queued task and then keeps waiting for more.
    if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
    queue_moved_.notify_one();
}

void ThreadTaskRunner::drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queue_moved_.wait(lock, [this] { return finished_ || !queued_.empty(); });
        // After finish(), tasks queued earlier still run before the worker ends.
        if (queued_.empty()) return;  // finished, and nothing left to run
        std::function<void()> task = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

void ThreadTaskRunner::finish() {
    std::list<Spawned> spawned;
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        queue_moved_.notify_all();
        worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
    {
        std::lock_guard lock(mutex_);
        // Swapping leaves each node where it is, so a thread still setting its done flag writes
        // into this local list.
        spawned.swap(spawned_);
    }
    for (Spawned& s : spawned) s.thread.join();
}

}  // namespace lv
