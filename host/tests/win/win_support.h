// Pieces of the Windows tests: files by their UTF-8 names, of any length,
// through the system's own calls rather than the code under test.
#pragma once

#include <windows.h>

#include <string>

#include "test_support.h"
#include "win/wide.h"

namespace lv::test {

// Whether the tests run under wine, which says so through an export of its own.
inline bool under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

inline std::wstring long_form(const std::string& path) { return L"\\\\?\\" + win::widen(path); }

inline bool make_folder(const std::string& path) { return ::CreateDirectoryW(long_form(path).c_str(), nullptr); }

inline void put_file(const std::string& path, std::string_view content) {
    HANDLE h = ::CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    DWORD wrote = 0;
    const bool ok = ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
    ::CloseHandle(h);
    if (!ok || wrote != content.size()) throw std::runtime_error("cannot write " + path);
}

inline std::string get_file(const std::string& path) {
    HANDLE h = ::CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    std::string out;
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    ::CloseHandle(h);
    return out;
}

// The folder's entries in UTF-8, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW e{};
    HANDLE find = ::FindFirstFileW((long_form(folder) + L"\\*").c_str(), &e);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring n = e.cFileName;
        if (n != L"." && n != L"..") names.push_back(*win::narrow(n));
    } while (::FindNextFileW(find, &e));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace lv::test
