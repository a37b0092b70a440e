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
    virtual void spawn(std::function<void()> task) = 0;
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
};

// The user's desktop folder, when the system can tell it.
class Folders {
public:
    virtual ~Folders() = default;
    virtual std::optional<std::string> desktop() = 0;
    // The folder where the host keeps its own state between runs, when known.
    virtual std::optional<std::string> state() { return std::nullopt; }
};

}  // namespace lv
