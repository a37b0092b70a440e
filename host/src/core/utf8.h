// UTF-8 checks and repair, for text that arrives as bytes (percent-decoded
// names, command-line arguments).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lv {

// Whether bytes are well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text with each maximal invalid subpart replaced by one
// U+FFFD, exactly as the WHATWG UTF-8 decoder does.
std::string utf8_with_replacement(std::string_view bytes);

// The code points of well-formed UTF-8 (run utf8_with_replacement first when
// the bytes may be damaged).
std::vector<char32_t> code_points(std::string_view utf8);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace lv
