/*
 * Decodes bytes as UTF-8 with one state machine that serves a validity check, a repair to U+FFFD
 * and a split into code points; each caller supplies what to do with a code point and what to do
 * with a bad subpart.
 */
#include "core/utf8.h"

#include <cstdint>

namespace lv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in one to four bytes, choosing the length by its range.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The WHATWG decoder: `emit` gets each code point, `bad` is called once for
// every maximal subpart of an ill-formed sequence. A byte that breaks a
// sequence ends that subpart and is then read again as the start of the next
// character.
template <typename Emit, typename Bad>
void decode(std::string_view bytes, Emit emit, Bad bad) {
    char32_t cp = 0;
    int needed = 0, seen = 0;
    // The range the next continuation byte must fall in; the first one after E0, ED, F0 or F4 is
    // narrowed to shut out overlongs, surrogates and values above U+10FFFF, and the default range
    // returns afterwards.
    std::uint8_t lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b <= 0x7F) {
                emit(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                cp = b & 0x07;
            } else {
                bad();
            }
            continue;
        }
        // Example: after E0 the range is A0 to BF; a following 80 misses it, so bad() is called
        // once, then 80 is read anew as a lead byte and is bad again, giving two U+FFFD in all.
        if (b < lower || b > upper) {
            cp = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            bad();
            continue;  // b is read again
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            emit(cp);
            cp = 0;
            needed = seen = 0;
        }
    }
    // A sequence cut off by the end counts once: E2 82 alone gives one U+FFFD.
    if (needed != 0) bad();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    bool valid = true;
    decode(bytes, [](char32_t) {}, [&] { valid = false; });
    return valid;
}

std::string utf8_with_replacement(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    decode(
        bytes, [&](char32_t c) { append_utf8(out, c); },
        [&] { append_utf8(out, kReplacement); });
    return out;
}

std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    decode(
        utf8, [&](char32_t c) { out.push_back(c); }, [&] { out.push_back(kReplacement); });
    return out;
}

// The 25 code points of the property, as runs and single values.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace lv
