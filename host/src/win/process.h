// Starting programs on Windows: an argument vector turned into the one
// command line Windows hands a program, quoted so that its C runtime (and
// CommandLineToArgvW) splits it back into the same arguments.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/gpu_preference.h"

namespace lv::win {

// One argument as the command line carries it: unchanged when it holds no
// blank, tab, line break or quote and is not empty; otherwise in quotes, with
// each quote and the backslashes before a quote or the closing quote doubled
// as the runtime's rule undoes.
std::wstring quoted_argument(const std::wstring& arg);

// The program's name (quoted, without escapes: the runtime reads the first
// word by a simpler rule) and then every argument, each one separated by a blank.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

// Where a program named without a folder is found: the system folder, the
// Windows folder, then the folders of PATH; never the current folder, where
// anyone who put a "reg.exe" beside a book would be run instead.
std::optional<std::wstring> find_program(const std::wstring& program);

struct ProcessResult {
    DWORD start_error = 0;  // why it could not be started; 0 when it ran
    DWORD exit_code = 0;
    std::string output;  // what it wrote to its standard output and error, when asked for
};

// Runs `program` with `args` (UTF-8), with `creation_flags`, and waits for it.
// It inherits the standard handles, unless `capture` asks for what it writes.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          DWORD creation_flags, bool capture);

// The runner of the graphics-adapter registration: windowless when asked,
// each run awaited, the outcome left alone.
class WindowsProcessRunner : public ProcessRunner {
public:
    void run_and_wait(const std::string& program, const std::vector<std::string>& args, bool no_window) override;
};

}  // namespace lv::win
