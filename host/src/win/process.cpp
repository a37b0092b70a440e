/*
 * Starts a program and waits for it to end. find_program looks up a bare name in the system
 * folder, the Windows folder and then PATH. command_line quotes each argument so that the child's
 * parser splits it back as given. run_process gives the child copies of this process's standard
 * handles or, when capturing, one pipe for both output and errors, which is read to its end before
 * the wait. A failure to find the program, start it or wait on it lands in start_error.
 */
#include "win/process.h"

#include "win/handle.h"
#include "win/wide.h"

namespace lv::win {
namespace {

// A copy of `h` that a child can inherit; none when `h` is none.
UniqueHandle inheritable(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return UniqueHandle();
    const HANDLE self = ::GetCurrentProcess();
    // The copy has the same access and is marked inheritable; if duplication fails, the child gets
    // no handle in that slot.
    if (!::DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return UniqueHandle();
    return UniqueHandle(copy);
}

// Each folder is followed by ';', and PATH comes last. A folder name that does not fit in MAX_PATH
// characters is left out.
std::wstring folder_list() {
    std::wstring list;
    for (auto get : {::GetSystemDirectoryW, ::GetWindowsDirectoryW}) {
        wchar_t folder[MAX_PATH + 1] = {};
        const UINT n = get(folder, MAX_PATH + 1);
        if (n > 0 && n <= MAX_PATH) list += std::wstring(folder, n) + L";";
    }
    const DWORD need = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (need > 0) {
        std::wstring path(need, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(L"PATH", path.data(), need);
        // If PATH grew between the two calls, got is not below need, so PATH is dropped rather
        // than read in part.
        path.resize(got < need ? got : 0);
        list += path;
    }
    return list;
}

}  // namespace

std::wstring quoted_argument(const std::wstring& arg) {
    // An argument with no blank and no quote passes as it is. An empty one becomes "", so it still
    // counts as an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only before a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    out += L'"';
    return out;
}

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& arg : args) line += L" " + quoted_argument(arg);
    return line;
}

std::optional<std::wstring> find_program(const std::wstring& program) {
    // A name with a separator or a drive colon is taken as a path and is not searched.
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
    const std::wstring folders = folder_list();
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        // SearchPathW adds .exe only to a name without an extension. If the room is too small, it
        // answers the size needed, so the loop grows the string and asks again.
        const DWORD n = ::SearchPathW(folders.c_str(), program.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                      found.data(), nullptr);
        if (n == 0) return std::nullopt;
        const bool fitted = n < found.size();
        found.resize(n);
        if (fitted) return found;
    }
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          DWORD creation_flags, bool capture) {
    ProcessResult result;
    const std::wstring name = widen(program);
    const auto path = find_program(name);
    if (!path) {
        result.start_error = ERROR_FILE_NOT_FOUND;
        return result;
    }
    std::vector<std::wstring> wide_args;
    for (const std::string& a : args) wide_args.push_back(widen(a));
    std::wstring line = command_line(name, wide_args);

    UniqueHandle in = inheritable(::GetStdHandle(STD_INPUT_HANDLE));
    UniqueHandle out, err, read_end;
    if (capture) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        if (!::CreatePipe(&r, &w, &sa, 0)) {
            result.start_error = ::GetLastError();
            return result;
        }
        read_end = UniqueHandle(r);
        ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);  // the parent's end only
        out = UniqueHandle(w);
        // Errors get a second inheritable copy of the same writing end, so output and errors
        // arrive mixed in one stream.
        err = inheritable(w);
    } else {
        out = inheritable(::GetStdHandle(STD_OUTPUT_HANDLE));
        err = inheritable(::GetStdHandle(STD_ERROR_HANDLE));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in ? in.get() : nullptr;
    si.hStdOutput = out ? out.get() : nullptr;
    si.hStdError = err ? err.get() : nullptr;
    PROCESS_INFORMATION pi{};
    // Passing TRUE lets the child inherit every inheritable handle. The command line goes in as
    // line.data() because CreateProcessW may write into that buffer.
    if (!::CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, TRUE,
                          creation_flags | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
        result.start_error = ::GetLastError();
        return result;
    }
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // Only the child holds the pipe's writing end now, so reading ends when
    // the child does.
    out.reset();
    err.reset();
    if (read_end) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) result.output.append(buffer, n);
    }
    // A failed wait or exit-code query is reported in start_error even though the child did start.
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.get(), &result.exit_code)) {
        result.start_error = ::GetLastError();
    }
    return result;
}

void WindowsProcessRunner::run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                        bool no_window) {
    // Output goes to this process's own standard handles. CREATE_NO_WINDOW keeps a console program
    // from opening a console window.
    run_process(program, args, no_window ? CREATE_NO_WINDOW : 0, false);
}

}  // namespace lv::win
