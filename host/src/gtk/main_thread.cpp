#include "gtk/main_thread.h"

#include <thread>

#include <glib.h>

namespace lv::gtk {
namespace {
std::thread::id g_main_id;
}

void adopt_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // g_idle_add always queues; g_main_context_invoke would run the function
    // on the calling thread whenever the loop happens not to hold the context.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace lv::gtk
