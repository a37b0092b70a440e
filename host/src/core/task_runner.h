// The async runtime the shell hands to the router.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "core/seams.h"

namespace lv {

// A thread per spawned task, and one worker thread for the queued tasks.
// finish() (also the destructor) waits for all of them: the tasks use
// objects that live no longer than the runner's owner, so none may outlive
// it. Whatever a task waits for (a save dialog) must answer before then.
class ThreadTaskRunner : public TaskRunner {
public:
    ThreadTaskRunner() = default;
    ~ThreadTaskRunner() override { finish(); }
    ThreadTaskRunner(const ThreadTaskRunner&) = delete;
    ThreadTaskRunner& operator=(const ThreadTaskRunner&) = delete;

    void spawn(std::function<void()> task) override;
    void queue(std::function<void()> task) override;

    // Runs what is queued to its end, waits for every spawned task, and then
    // drops any task handed over later without running it.
    void finish();

private:
    struct Spawned {
        std::thread thread;
        bool done = false;
    };
    void drain();

    std::mutex mutex_;
    bool finished_ = false;
    std::list<Spawned> spawned_;
    std::deque<std::function<void()>> queued_;
    std::condition_variable queue_moved_;
    std::thread worker_;
};

}  // namespace lv
