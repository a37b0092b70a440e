// The async runtime the shell hands to the router.
#pragma once

#include "core/seams.h"

namespace lv {

// One detached thread per task. A task that is still waiting for its dialog
// when the application ends must not hold the process open, so nothing joins.
class ThreadTaskRunner : public TaskRunner {
public:
    void spawn(std::function<void()> task) override;
};

}  // namespace lv
