// The seam between the host and the desktop shell that carries it: one main
// window with its web view, the asset origin, the host bridge and the native
// save dialog. This folder is the GTK 3 / WebKitGTK shell; another system's
// shell implements the same functions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "core/command.h"
#include "core/handed_out.h"
#include "core/seams.h"

namespace lv::shell {

// Handles one command call from the page; false when the name is unknown
// (the shell then answers unknown_command_error). The reply may come later and
// from any thread.
using CommandHandler = std::function<bool(const std::string& name, Payload, Reply)>;

struct Options {
    // Lets a WebDriver session drive the window (for the end-to-end tests).
    bool automation = false;
    // Runs when the page's web process has ended without being asked to.
    std::function<void()> page_lost;
};

// The native save dialog and the desktop folder of this system.
std::unique_ptr<SaveDialog> make_save_dialog();
std::unique_ptr<Folders> make_folders();

// Opens the main window as `config` says and runs the event loop until the
// window closes; the page's media elements may read the items of the books
// in `files`.
// Returns the error text when the shell cannot start, nothing after a normal
// end.
std::optional<std::string> run(const AppConfig& config, CommandHandler handler,
                               const HandedOut& files, const Options& options);

}  // namespace lv::shell
