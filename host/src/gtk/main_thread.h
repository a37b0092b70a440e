// Moving work onto the GTK main loop from any thread.
#pragma once

#include <functional>

namespace lv::gtk {

// Marks the calling thread as the one that runs the GTK main loop.
void adopt_main_thread();
bool on_main_thread();

// Runs `fn` on the main loop: at once when already there, else queued.
void run_on_main(std::function<void()> fn);

}  // namespace lv::gtk
