// The system's description of a Windows error code, in the user's language.
#include "core/os_error.h"

#include <windows.h>

#include "win/wide.h"

namespace lv {

std::string os_error_text(int code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    // The system's texts end in a line break.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    std::string out = message.empty() ? "Unknown error " + std::to_string(code)
                                      : win::narrow_keeping_surrogates(message);
    out += " (os error " + std::to_string(code) + ")";
    return out;
}

std::string last_os_error() { return os_error_text(static_cast<int>(::GetLastError())); }

}  // namespace lv
