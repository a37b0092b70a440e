// The small platform seams the host core talks through, so that the core runs
// unchanged under another shell and is tested with fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lv {

// The async runtime: runs a long task away from the event-loop thread.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // Runs `task` beside every other task (it may wait a long time).
    virtual void spawn(std::function<void()> task) = 0;
    // Runs `task` after every task queued before it has finished, one at a
    // time, in the order they were queued. Without a runtime of its own, a
    // runner runs it at once on the caller's thread, which keeps that order.
    virtual void queue(std::function<void()> task) { task(); }
};

// The native save-file dialog. save_file blocks its caller until the dialog
// closes and returns the chosen path, or nothing when it was cancelled. When
// the dialog's choice is not a file-system path it throws a std::exception
// whose what() is the text the page is answered with.
struct SaveDialogRequest {
    std::string suggested_name;               // e.g. "Книга.lv"
    std::string filter_name;                  // "Аудиокнига Lumaveil"
    std::string filter_extension;             // "lv"
    std::optional<std::string> start_folder;  // the desktop, when known
};
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    virtual std::optional<std::string> save_file(const SaveDialogRequest& request) = 0;
    // At shutdown, once the window is gone: every caller still waiting, and
    // every later one, gets nothing (as if cancelled), so no task is left
    // waiting for a dialog that will never answer.
    virtual void close() {}
};

// The user's folders, when the system can tell them: the desktop, and the
// folder where this application keeps files of its own (on Linux
// $XDG_DATA_HOME/lumaveil), which need not exist yet.
class Folders {
public:
    virtual ~Folders() = default;
    virtual std::optional<std::string> desktop() = 0;
    // The folder where the host keeps its own state between runs, when known.
    virtual std::optional<std::string> state() { return std::nullopt; }
    virtual std::optional<std::string> app_data() { return std::nullopt; }
};

}  // namespace lv
