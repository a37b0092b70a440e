/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page functions, and moves paths into
 * and out of the extended "\\?\" form. Each conversion makes two calls: one measures the output,
 * the other fills a buffer of exactly that size. narrow refuses unpaired surrogates.
 * narrow_keeping_surrogates first tries narrow, then encodes the text one unit or pair at a time.
 * extended_path is built on widen and GetFullPathNameW, and plain_path strips the prefixes it
 * adds.
 */
#include "win/wide.h"

#include <windows.h>

#include <vector>

namespace lv::win {
namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
// It begins with kExtended, so plain_path must test for it before testing for kExtended.
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

}  // namespace

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures: it gives the number of UTF-16 units that the output needs.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::optional<std::string> narrow(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    const int len = static_cast<int>(utf16.size());
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail the call, with n of 0, instead of
    // letting it be replaced.
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), len, out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow_keeping_surrogates(std::wstring_view utf16) {
    // Most text has no lone surrogate and converts in one piece.
    if (auto whole = narrow(utf16)) return *whole;
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t u = utf16[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        // A high unit followed by a low unit is a valid pair; together they convert to four UTF-8
        // bytes.
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            out += *narrow(utf16.substr(i, 2));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // The lone unit is encoded as a three-byte sequence. For U+D800: 0xE0|0xD gives 0xED,
            // then 0x80|0x20 gives 0xA0, then 0x80|0x00 gives 0x80.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // A single unit that is not a surrogate always converts, so this optional holds a
            // value.
            out += *narrow(utf16.substr(i, 1));
        }
    }
    return out;
}

std::wstring extended_path(std::string_view path) {
    std::wstring w = widen(path);
    if (w.empty() || w.starts_with(kExtended) || w.starts_with(kDevice)) return w;
    // The full path resolves "." and ".." and turns slashes into backslashes,
    // none of which the extended form does for itself.
    const DWORD need = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    // With no buffer, the call returns the size it needs, terminator included.
    if (need == 0) return w;
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
    // A normal result is need-1. A result of need or more means the path grew between the two
    // calls, so the unchanged input is returned.
    if (got == 0 || got >= need) return w;
    full.resize(got);
    if (full.starts_with(L"\\\\")) {
        // A share, or the device that a reserved name such as "nul" stands for.
        if (full.starts_with(kDevice)) return full;
        // "\\server\share\x" becomes "\\?\UNC\server\share\x", the leading pair of backslashes
        // dropped.
        return std::wstring(kExtendedUnc) + full.substr(2);
    }
    // "C:\x" becomes "\\?\C:\x".
    return std::wstring(kExtended) + full;
}

std::wstring plain_path(std::wstring path) {
    // Tested first, because this prefix also begins with kExtended.
    if (path.starts_with(kExtendedUnc)) return L"\\\\" + path.substr(kExtendedUnc.size());
    if (path.starts_with(kExtended)) return path.substr(kExtended.size());
    return path;
}

}  // namespace lv::win
