/*
 * Answers the start-up questions through Win32 calls. It reads the executable's path back from the
 * module and strips any extended prefix, splits the command line with CommandLineToArgvW and
 * narrows it one argument at a time, lists folders with FindFirstFileExW, and asks
 * SHGetKnownFolderPath for the Desktop. register_gpu_preference starts from own_executable's
 * answer and hands it, with a real lister and process runner, to build_candidates and
 * register_candidates.
 */
#include "win/startup.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "core/file_io.h"
#include "win/process.h"
#include "win/wide.h"

namespace lv::win {

std::optional<std::string> own_executable() {
    // The buffer starts at MAX_PATH wide characters. A result as long as the buffer means the path
    // was cut short, so the buffer doubles: 260, 520, 1040 and so on. It gives up once the room
    // would pass 32768.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::nullopt;
        // Only a count below the buffer size proves that the whole path and its terminator fit.
        if (n < path.size()) {
            path.resize(n);
            return narrow(plain_path(std::move(path)));
        }
        path.resize(path.size() * 2);  // cut short: try with more room
        if (path.size() > 32768) return std::nullopt;
    }
}

std::vector<std::string> command_line_arguments() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    // A failed split gives an empty list, not an error.
    if (!argv) return args;
    // The surrogate-keeping form never drops an argument, so the list always has `count` entries
    // in Windows' order.
    for (int i = 0; i < count; ++i) args.push_back(narrow_keeping_surrogates(argv[i]));
    ::LocalFree(argv);
    return args;
}

std::optional<std::vector<std::optional<std::string>>> WindowsDirectoryLister::list(const std::string& folder) {
    WIN32_FIND_DATAW entry{};
    // The extended form lets folders deeper than 260 characters be listed.
    const std::wstring pattern = extended_path(join(folder, "*"));
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<std::optional<std::string>> names;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        // A name that cannot be converted stays in the list as an empty entry, so the caller still
        // sees that something is there.
        names.push_back(narrow(name));  // a name no UTF-8 can spell cannot be read
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
}

bool WindowsDirectoryLister::is_regular_file(const std::string& path) { return lv::is_regular_file(path); }

std::optional<std::string> KnownFolders::desktop() {
    wchar_t* path = nullptr;
    std::optional<std::string> out;
    // The buffer is freed whether or not the call succeeded; on failure the answer stays empty.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DEFAULT, nullptr, &path))) out = narrow(path);
    ::CoTaskMemFree(path);
    return out;
}

void register_gpu_preference() {
    WindowsDirectoryLister lister;
    WindowsProcessRunner runner;
    register_candidates(build_candidates(own_executable(), lister), runner);
}

}  // namespace lv::win
