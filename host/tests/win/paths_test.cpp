// Paths on Windows: one canonical spelling for the many ways to name a book,
// the extended form that lifts the 260-character limit, UTF-8 and UTF-16 at
// the boundary, the command line, and the Desktop known folder.
#include <windows.h>

#include "core/canonical_path.h"
#include "core/file_io.h"
#include "core/startup_book.h"
#include "core/utf8.h"
#include "win/startup.h"
#include "win_support.h"

namespace lv::test {
namespace {

// Each test gets a fresh temporary folder holding Книги\Книга.lv; `root` is that folder in
// canonical spelling, so the expected paths match what canonical_path answers.
class WindowsPaths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_folder(at("Книги")));
        put_file(at("Книги\\Книга.lv"), "book");
    }
    // Declared before `root` on purpose: members are initialised in declaration order, so `dir`
    // exists when `root` canonicalises its path.
    TempDir dir;
    std::string root = canonical_path(dir.path().string());
    std::string at(const std::string& name) const { return root + "\\" + name; }
};

TEST_F(WindowsPaths, EverySpellingOfABookHasOneCanonicalPath) {
    // While `here` lives, the relative spellings below resolve against the temporary folder, which
    // is why they too must reach `book`.
    InFolder here(dir.path());
    const std::string book = at("Книги\\Книга.lv");
    std::string forward = book;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    struct Case {
        const char* what;
        std::string spelling;
    };
    const std::vector<Case> cases = {
        {"as it is", book},
        {"forward slashes", forward},
        {"doubled separators", root + "\\\\Книги\\\\Книга.lv"},
        {"dot-dot", at("Книги\\..\\Книги\\Книга.lv")},
        {"relative", "Книги\\Книга.lv"},
        {"dot slash", ".\\Книги/Книга.lv"},
        {"other letter case: the stored one is answered", at("КНИГИ\\КНИГА.LV")},
        {"the extended form", "\\\\?\\" + book},
    };
    // Each spelling must both canonicalise to `book` and be picked by startup_book as the sole
    // argument after the program name.
    for (const Case& c : cases) {
        EXPECT_EQ(canonical_path(c.spelling), book) << c.what;
        EXPECT_EQ(startup_book({"lumaveil.exe", c.spelling}), book) << c.what;
    }
}

TEST_F(WindowsPaths, ANewBookIsNamedInsideItsCanonicalFolder) {
    InFolder here(dir.path());
    EXPECT_EQ(canonical_path("new.lv"), at("new.lv"));
    // The existing folder is answered in its stored case (книги becomes Книги) while the missing
    // file's name is kept as given.
    EXPECT_EQ(canonical_path("книги/Новая.lv"), at("Книги\\Новая.lv"));
    EXPECT_EQ(canonical_path(at("Книги\\..\\Книги\\Новая.lv")), at("Книги\\Новая.lv"));
    // Nothing to resolve: as given.
    EXPECT_EQ(canonical_path(at("missing\\new.lv")), at("missing\\new.lv"));
    EXPECT_EQ(canonical_path(at("Книги\\")), at("Книги"));  // an existing folder is itself
}

TEST_F(WindowsPaths, StartupBookPassesOverFoldersMissingFilesAndWhatIsNoText) {
    ASSERT_TRUE(make_folder(at("X.LUMAVEIL")));
    // A lone high surrogate, kept through narrowing, makes a name that is not valid UTF-8, so
    // startup_book has to pass over it.
    const std::string surrogate = win::narrow_keeping_surrogates(win::widen(at("Книги")) + L"\\\xD800.lv");
    EXPECT_FALSE(is_valid_utf8(surrogate));
    // A folder with a book-like name, a missing file and the invalid name are skipped in turn; the
    // first regular file is answered.
    EXPECT_EQ(startup_book({"lumaveil.exe", at("X.LUMAVEIL"), at("missing.lv"), surrogate, at("Книги\\Книга.lv")}),
              at("Книги\\Книга.lv"));
    EXPECT_TRUE(is_regular_file(at("Книги\\Книга.lv")));
    EXPECT_FALSE(is_regular_file(at("Книги")));
    EXPECT_FALSE(is_regular_file(at("missing.lv")));
}

TEST(WindowsPathForms, TheExtendedFormAndBack) {
    struct Case {
        std::string path;
        std::wstring extended;
    };
    // Dot-dot and doubled or forward slashes are resolved, a UNC path gains the UNC prefix, while
    // extended, device and empty paths pass unchanged.
    const std::vector<Case> cases = {
        {"C:\\Книги\\..\\Книги\\a.lv", L"\\\\?\\C:\\Книги\\a.lv"},
        {"C:/Книги//a.lv", L"\\\\?\\C:\\Книги\\a.lv"},
        {"\\\\server\\share\\a.lv", L"\\\\?\\UNC\\server\\share\\a.lv"},
        {"\\\\?\\C:\\kept as it is\\..", L"\\\\?\\C:\\kept as it is\\.."},
        {"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::extended_path(c.path), c.extended) << c.path;
    }
    EXPECT_EQ(win::plain_path(L"\\\\?\\C:\\Книги\\a.lv"), L"C:\\Книги\\a.lv");
    EXPECT_EQ(win::plain_path(L"\\\\?\\UNC\\server\\share\\a.lv"), L"\\\\server\\share\\a.lv");
    EXPECT_EQ(win::plain_path(L"C:\\a.lv"), L"C:\\a.lv");
}

TEST(WindowsText, Utf8AndUtf16MeetAtTheBoundary) {
    const std::string text = "Мастер и Маргарита — 𓂀.lv";  // a hieroglyph takes two UTF-16 units
    const std::wstring wide = win::widen(text);
    // Twenty-four characters take one unit each and the hieroglyph a surrogate pair: 24 + 2 = 26.
    EXPECT_EQ(wide.size(), 26u);
    EXPECT_EQ(win::narrow(wide), text);
    EXPECT_EQ(win::narrow_keeping_surrogates(wide), text);
    const std::wstring lone = L"a\xDC00z";
    // A lone low surrogate has no UTF-8 form, so strict narrowing refuses it; the keeping variant
    // writes it with UTF-8's three-byte pattern.
    EXPECT_EQ(win::narrow(lone), std::nullopt);
    EXPECT_EQ(win::narrow_keeping_surrogates(lone), "a\xED\xB0\x80z");
    // An invalid byte widens to the replacement character instead of failing.
    EXPECT_EQ(win::widen("a\xFFz"), L"a\xFFFDz");
}

TEST(WindowsStartUp, ItsOwnPathArgumentsAndDesktop) {
    const auto self = win::own_executable();
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->ends_with("\\windows_tests.exe")) << *self;
    EXPECT_TRUE(is_regular_file(*self));
    const auto args = win::command_line_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(args[0].ends_with("windows_tests.exe")) << args[0];
    // Holds only if the runner passes this flag to the test binary.
    EXPECT_NE(std::find(args.begin(), args.end(), "--gtest_color=no"), args.end());

    const auto desktop = win::KnownFolders().desktop();
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(::GetFileAttributesW(long_form(*desktop).c_str()) & FILE_ATTRIBUTE_DIRECTORY) << *desktop;
    // The known folder comes back with backslashes only.
    EXPECT_EQ(desktop->find('/'), std::string::npos);
}

}  // namespace
}  // namespace lv::test
