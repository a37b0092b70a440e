// The save dialog's suggested name for a percent-encoded book name, and the
// request book_begin hands to the dialog.
#include "core/save_target.h"
#include "test_support.h"

namespace lv::test {
namespace {

TEST(SuggestedFileName, FollowsDecodingReplacementAndTheBlankTest) {
    struct Case {
        const char* encoded;
        const char* suggested;
    };
    const Case cases[] = {
        // A Cyrillic name with blanks, as encodeURIComponent sends it.
        {"%D0%9C%D0%B0%D1%81%D1%82%D0%B5%D1%80%20%D0%B8%20%D0%9C%D0%B0%D1%80%D0%B3%D0%B0%D1%80"
         "%D0%B8%D1%82%D0%B0",
         "Мастер и Маргарита.lv"},
        {"%D0%96", "Ж.lv"},
        {"Ж", "Ж.lv"},  // unencoded text passes as it is
        // Each reserved character becomes one "_", encoded or not.
        {"a%2Fb%3Ac", "a_b_c.lv"},
        {"%3C%3E%3A%22%2F%5C%7C%3F*", "_________.lv"},
        {"a/b\\c", "a_b_c.lv"},
        // Nothing but white space: the fallback stem.
        {"", "lumaveil.lv"},
        {"%20%20%20", "lumaveil.lv"},
        {"%09%0A%0B%0C%0D%C2%85%C2%A0%E1%9A%80%E2%80%80%E2%80%8A%E2%80%A8%E2%80%A9%E2%80%AF"
         "%E2%81%9F%E3%80%80",
         "lumaveil.lv"},
        {"%E2%80%8B", "\u200B.lv"},  // zero-width space is not white space
        {"%01", "\x01.lv"},          // control characters stay
        // Blanks around a real name stay.
        {"%20%D0%93%D0%BB%D0%B0%D0%B2%D0%B0%201%20", " Глава 1 .lv"},
        {"%C2%A0a%E3%80%80", "\u00A0a\u3000.lv"},
        // Percent signs that do not start an escape are literal; "+" is "+".
        {"%", "%.lv"},
        {"%4", "%4.lv"},
        {"100%", "100%.lv"},
        {"%zz", "%zz.lv"},
        {"%%41", "%A.lv"},
        {"%4a%4A", "JJ.lv"},
        {"a+b", "a+b.lv"},
        // Invalid UTF-8: one U+FFFD per maximal invalid subpart.
        {"%FF", "\uFFFD.lv"},
        {"%C3%28", "\uFFFD(.lv"},
        {"%E2%82", "\uFFFD.lv"},
        {"%E2%82%41", "\uFFFDA.lv"},
        {"%F0%9F%98x", "\uFFFDx.lv"},
        {"%F0%80%80", "\uFFFD\uFFFD\uFFFD.lv"},  // overlong
        {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD.lv"},  // surrogate
        {"%F4%90%80%80", "\uFFFD\uFFFD\uFFFD\uFFFD.lv"},  // above U+10FFFF
        {"%C0%AF", "\uFFFD\uFFFD.lv"},
        {"%EF%BF%BD", "\uFFFD.lv"},  // a real U+FFFD is kept as it is
        {"%F0%9F%98%80", "\U0001F600.lv"},
        // The extension is always added.
        {"Book.lv", "Book.lv.lv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suggested_file_name(c.encoded), c.suggested) << "name: " << c.encoded;
    }
}

}  // namespace
}  // namespace lv::test
