// Started by the process tests: writes to its standard output whether it has
// a console window, then each argument as its C runtime split the command
// line, in UTF-8, one a line; ends with 40 plus the number of arguments.
#include <windows.h>

#include <string>

namespace {

void put(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    bytes += '\n';
    DWORD wrote = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    put(::GetConsoleWindow() ? L"console window: shown" : L"console window: none");
    for (int i = 1; i < argc; ++i) put(L"arg " + std::wstring(argv[i]));
    return 40 + argc - 1;
}
