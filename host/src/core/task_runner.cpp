#include "core/task_runner.h"

#include <thread>

namespace lv {

void ThreadTaskRunner::spawn(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace lv
