// Text at the boundary with Windows: the core speaks UTF-8, the system's
// wide functions UTF-16; and the path forms that lift the 260-character limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lv::win {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; nothing when the text holds an unpaired surrogate, which
// a Windows file name may but no UTF-8 text can.
std::optional<std::string> narrow(std::wstring_view utf16);

// As narrow(), but an unpaired surrogate is kept in the three bytes it would
// have as a code point (WTF-8), so the result is not valid UTF-8 and tells
// itself apart from every real name.
std::string narrow_keeping_surrogates(std::wstring_view utf16);

// `path` (UTF-8, either slash) as the system's wide form that any length of
// path may take: made absolute and normalised, then "\\?\C:\..." or
// "\\?\UNC\server\share\...". Device names ("\\.\...") and paths already in
// that form pass unchanged; an empty path stays empty.
std::wstring extended_path(std::string_view path);

// The everyday spelling of a path the system answered in the extended form:
// "\\?\C:\x" becomes "C:\x", "\\?\UNC\server\share" becomes "\\server\share".
std::wstring plain_path(std::wstring path);

}  // namespace lv::win
