// What a Windows start-up asks of the system before the window opens: its
// own path and arguments, the Desktop known folder, and the graphics-adapter
// registration of the host and the installed web-view runtimes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/gpu_preference.h"
#include "core/seams.h"

namespace lv::win {

// The running executable's full path; nothing when the system cannot say.
std::optional<std::string> own_executable();

// The process's arguments as Windows splits its command line, in UTF-8. An
// argument that no UTF-8 text can spell (an unpaired surrogate) keeps it in
// WTF-8 form, so startup_book passes it over as not valid UTF-8.
std::vector<std::string> command_line_arguments();

// Folder listings and file tests for the runtime search, on the real disk.
class WindowsDirectoryLister : public DirectoryLister {
public:
    std::optional<std::vector<std::optional<std::string>>> list(const std::string& folder) override;
    bool is_regular_file(const std::string& path) override;
};

// The Desktop known folder (SHGetKnownFolderPath).
class KnownFolders : public Folders {
public:
    std::optional<std::string> desktop() override;
};

// One awaited, windowless "reg add" for the host and for each runtime found.
void register_gpu_preference();

}  // namespace lv::win
