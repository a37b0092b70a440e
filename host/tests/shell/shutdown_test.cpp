// At shutdown the save dialog answers every caller still waiting as
// cancelled, so the task runner can wait for its tasks instead of leaving
// them to touch what main() has already destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/task_runner.h"
#include "gtk/shell.h"

namespace lv {
namespace {

TEST(Shutdown, AWaitingDialogAnswersCancelledAndItsTaskIsWaitedFor) {
    // No event loop runs here, as after the window has closed: the dialog
    // would never be shown, let alone answered.
    auto dialog = shell::make_save_dialog();
    const SaveDialogRequest request{"книга.lv", "Аудиокнига Lumaveil", "lv", std::nullopt};
    ThreadTaskRunner tasks;
    std::atomic<bool> done{false};
    std::optional<std::string> got = "not answered";
    tasks.spawn([&] {
        got = dialog->save_file(request);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    dialog->close();
    tasks.finish();
    EXPECT_TRUE(done);
    EXPECT_EQ(got, std::nullopt);
    // A caller after the close is answered at once.
    EXPECT_EQ(dialog->save_file(request), std::nullopt);
}

}  // namespace
}  // namespace lv
