/*
 * Builds and recognises temporary book names: the prefix, twelve lowercase hex digits, then the
 * suffix.
 */
#include "core/temp_book.h"

#include <cstdint>
#include <random>

namespace lv {
namespace {

constexpr std::string_view kPrefix = ".lumaveil-";
constexpr std::string_view kSuffix = ".tmp";

std::string random_hex() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device device;
    // Two draws, the first shifted up by 32 bits; the loop takes the low 48 bits, four per digit,
    // lowest first.
    std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) | device();
    std::string out;
    for (int i = 0; i < 12; ++i, bits >>= 4) out += digits[bits & 0xF];
    return out;
}

}  // namespace

bool is_temp_book_name(std::string_view name) {
    // Any non-empty run of lowercase hex digits passes, not only twelve; nothing between prefix
    // and suffix fails.
    if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    for (char c : name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string temp_book_name() { return std::string(kPrefix) + random_hex() + std::string(kSuffix); }

}  // namespace lv
