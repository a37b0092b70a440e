#include "core/startup_book.h"

#include <sys/stat.h>

#include <string_view>

#include "core/canonical_path.h"
#include "core/utf8.h"

namespace lv {
namespace {

// ASCII lower-casing of the tail is exact here: under Unicode's full
// lower-case mapping the only non-ASCII code points that yield ASCII letters
// are U+212A KELVIN SIGN ("k", not in either suffix) and U+0130 (lower-cased
// to "i" followed by U+0307, which can never end a match), and every
// non-ASCII code point's UTF-8 bytes lie above 0x7F.
bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

bool has_book_extension(std::string_view path) {
    return ends_with_ascii_nocase(path, ".lv") || ends_with_ascii_nocase(path, ".lumaveil");
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> startup_book(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!is_valid_utf8(arg)) continue;
        if (!has_book_extension(arg) || !is_regular_file(arg)) continue;
        // A link named like a book hands the page the file it names, so
        // that file must be named like a book too.
        std::string book = canonical_path(arg);
        if (has_book_extension(book) && is_valid_utf8(book)) return book;
    }
    return std::nullopt;
}

}  // namespace lv
