// Writing books on Windows: the share modes while a book is written, names
// in Cyrillic and beyond 260 characters, replacing a book that someone reads,
// the position after a patch, and the system's texts for what cannot be done.
#include <windows.h>

#include "core/canonical_path.h"
#include "core/file_io.h"
#include "core/handed_out.h"
#include "core/os_error.h"
#include "core/temp_book.h"
#include "win_support.h"

namespace lv::test {
namespace {

class WindowsBook : public CommandTest {
protected:
    // The folder in its canonical spelling, as the answers spell it.
    std::string root = canonical_path(dir.path().string());
    std::string at(const std::string& name) const { return root + "\\" + name; }

    // The one entry that is not `book`: the write's new file.
    std::string new_file_beside(const std::string& book) const {
        for (const auto& name : names_in(root)) {
            if (name != book) return at(name);
        }
        return {};
    }
};

TEST_F(WindowsBook, ABookBeingWrittenTakesReadersButNoSecondWriter) {
    const std::string target = at("book.lv");
    put_file(target, "old book");
    expect_json(begin(target), target);
    expect_json(chunk("new pages"), nullptr);
    const std::string written = new_file_beside("book.lv");
    ASSERT_FALSE(written.empty());

    // A POSIX lock is advisory and would let this open succeed.
    HANDLE writer = ::CreateFileW(long_form(written).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);

    EXPECT_EQ(get_file(written), "new pages");  // a reader sees what is written so far
    const Answer old = read(target, 0, 8);      // and the page still reads the old book
    ASSERT_EQ(old.kind, Answer::Kind::Raw) << testing::PrintToString(old);
    EXPECT_EQ(old.bytes, bytes_of("old book"));

    // Another writer's clean-up in the same folder leaves a held file alone.
    remove_stale_temp_books(root);
    EXPECT_EQ(names_in(root).size(), 2u);
    expect_json(end(), target);
    EXPECT_EQ(get_file(target), "new pages");
    EXPECT_EQ(names_in(root), std::vector<std::string>{"book.lv"});
}

TEST_F(WindowsBook, LeftoversThatNobodyHoldsAreRemovedAndHeldOnesKept) {
    put_file(at(".lumaveil-0123456789ab.tmp"), "killed writer");
    put_file(at(".lumaveil-ba9876543210.tmp"), "live writer");
    ASSERT_TRUE(make_folder(at(".lumaveil-aaaaaaaaaaaa.tmp")));
    put_file(at("notes.tmp"), "not ours");
    // Held as a writer holds its file: reading and deleting shared.
    HANDLE live = ::CreateFileW(long_form(at(".lumaveil-ba9876543210.tmp")).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    expect_json(begin(at("book.lv")), at("book.lv"));
    expect_json(abort(), nullptr);
    ::CloseHandle(live);
    EXPECT_EQ(names_in(root), (std::vector<std::string>{".lumaveil-aaaaaaaaaaaa.tmp", ".lumaveil-ba9876543210.tmp",
                                                        "notes.tmp"}));
}

// Written, replaced and read back, through every command that takes a path.
TEST_F(WindowsBook, CyrillicAndLongPathsAreWrittenReplacedAndReadBack) {
    const std::string cyrillic = at("Книги");
    ASSERT_TRUE(make_folder(cyrillic));
    std::string deep = root;
    for (const char* part : {"Очень длинное имя папки для проверки путей длиннее двухсот шестидесяти знаков",
                             "Вторая папка с таким же длинным именем, чтобы путь перевалил за предел",
                             "И третья, столь же длинная, для верности ещё длиннее"}) {
        deep += "\\" + std::string(part);
        ASSERT_TRUE(make_folder(deep)) << deep;
    }
    const std::string long_book = deep + "\\Мастер и Маргарита — полное издание.lv";
    ASSERT_GT(win::widen(long_book).size(), 260u);

    for (const std::string& book : {cyrillic + "\\Мастер и Маргарита.lv", long_book}) {
        SCOPED_TRACE(book);
        expect_json(begin(book), book);
        expect_json(chunk("первая версия"), nullptr);
        expect_json(end(), book);
        EXPECT_EQ(get_file(book), "первая версия");

        expect_json(begin(book), book);
        expect_json(chunk("вторая"), nullptr);
        expect_json(patch(0, "В"), nullptr);
        expect_json(end(), book);
        EXPECT_EQ(get_file(book), "Вторая");
        const Answer back = read(book, 0, std::string("Вторая").size());
        ASSERT_EQ(back.kind, Answer::Kind::Raw) << testing::PrintToString(back);
        EXPECT_EQ(back.bytes, bytes_of("Вторая"));
        EXPECT_TRUE(is_regular_file(book));
        EXPECT_EQ(canonical_path(book), book);

        expect_json(begin(book), book);
        expect_json(chunk("брошено"), nullptr);
        expect_json(abort(), nullptr);
        EXPECT_EQ(get_file(book), "Вторая");
        EXPECT_EQ(names_in(book.substr(0, book.find_last_of('\\'))).size(), 1u);  // the book alone
    }
}

TEST_F(WindowsBook, ReplacingABookThatAReaderHoldsOpen) {
    const std::string target = at("book.lv");
    put_file(target, "old book");
    int err = 0;
    UniqueFd reader = open_for_reading(target, err);  // as read_file_range and the item answers open
    ASSERT_TRUE(reader) << os_error_text(err);
    expect_json(begin(target), target);
    expect_json(chunk("new book"), nullptr);
    const Answer ended = end();
    std::uint8_t seen[8] = {};
    std::size_t got = 0;
    ASSERT_EQ(pread_full(reader.get(), seen, sizeof seen, 0, got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(seen), got), "old book");  // the reader keeps its bytes
        if (under_wine()) {
        // wine replaces no open file; Windows 10 on NTFS does (POSIX semantics).
        expect_error(ended, os_error_text(ERROR_ACCESS_DENIED));
        EXPECT_EQ(get_file(target), "old book");
    } else {
        expect_json(ended, target);
        EXPECT_EQ(get_file(target), "new book");
    }
    EXPECT_FALSE(writer.open_target());
    EXPECT_EQ(names_in(root), std::vector<std::string>{"book.lv"});
}

// Large pieces go through WriteFile and ReadFile whole, in call order.
TEST_F(WindowsBook, PiecesOfEightEightAndFourMiBLandInCallOrder) {
    auto pattern = [](std::size_t size, std::uint8_t seed) {
        std::string s(size, '\0');
        for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
        return s;
    };
    const std::string target = at("big.lv");
    const std::string a = pattern(8 << 20, 1), b = pattern(8 << 20, 2), c = pattern(4 << 20, 3);
    expect_json(begin(target), target);
    for (const std::string* piece : {&a, &b, &c}) expect_json(chunk(*piece), nullptr);
    expect_json(end(), target);
    EXPECT_TRUE(get_file(target) == a + b + c);
    const Answer second = read(target, 8 << 20, 8 << 20);
    ASSERT_EQ(second.kind, Answer::Kind::Raw) << testing::PrintToString(second);
    EXPECT_TRUE(second.bytes == bytes_of(b));
}

// On Windows a positioned write moves the file's position, where pwrite
// leaves it: the next chunk must still land at the former end.
TEST_F(WindowsBook, AfterAPatchTheNextChunkAppendsAtTheFormerEnd) {
    const std::string target = at("p.lv");
    expect_json(begin(target), target);
    expect_json(chunk("0123456789"), nullptr);
    expect_json(patch(3, "ab"), nullptr);
    expect_json(chunk("XY"), nullptr);
    expect_json(patch(14, "!!"), nullptr);  // past the end: the gap reads as zeros
    expect_json(chunk("ef"), nullptr);
    expect_json(end(), target);
    EXPECT_EQ(get_file(target), std::string("012ab56789XYef!!", 16));
}

// Only a file handed to the page is written or read: an existing one by its
// identity (another spelling of it passes), a new one by its canonical name.
TEST_F(WindowsBook, OnlyHandedOutFilesAreWrittenOrRead) {
    put_file(at("other.lv"), "theirs");
    put_file(at("mine.lv"), "mine");
    hand_out(at("mine.lv"));
    const std::string refused(kNotHandedOut);
    for (const std::string& path : {at("other.lv"), at("new.lv")}) {
        SCOPED_TRACE(path);
        expect_error(begin_unchecked(path), refused);
        EXPECT_FALSE(writer.open_target());
        expect_error(read(path, 0, 1), refused);
    }
    EXPECT_EQ(get_file(at("other.lv")), "theirs");

    const std::string upper = at("MINE.LV");  // the same file to Windows
    const Answer got = read(upper, 0, 4);
    ASSERT_EQ(got.kind, Answer::Kind::Raw) << ::testing::PrintToString(got);
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "mine");
    expect_json(begin_unchecked(at("mine.lv")), at("mine.lv"));
    expect_json(chunk("new"), nullptr);
    expect_json(end(), at("mine.lv"));
    EXPECT_EQ(get_file(at("mine.lv")), "new");
}

// wine words the system's texts its own way ("Access denied."), so they are compared by code.
TEST_F(WindowsBook, WhatCannotBeDoneIsAnsweredWithTheSystemsText) {
    ASSERT_TRUE(make_folder(at("folder.lv")));
    put_file(at("plain"), "x");
    const std::string open_book = at("open.lv");
    expect_json(begin(open_book), open_book);
    expect_json(chunk("kept"), nullptr);
    const auto before = names_in(root);

    struct Case {
        std::string target;
        DWORD error;
    };
    const std::vector<Case> cases = {
        {at("folder.lv"), ERROR_ACCESS_DENIED},
        {at("missing\\book.lv"), ERROR_PATH_NOT_FOUND},
        {at("new-folder\\"), ERROR_INVALID_NAME},
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        expect_error(begin(c.target), os_error_text(static_cast<int>(c.error)));
        EXPECT_EQ(writer.open_target(), open_book);
        EXPECT_EQ(names_in(root), before);
    }
    expect_json(end(), open_book);
    EXPECT_EQ(get_file(open_book), "kept");

    // Handed out, so that the reads meet the system's own refusals.
    for (const std::string& p : {at("missing"), root, at("plain")}) hand_out(p);
    expect_error(read(at("missing"), 0, 0), os_error_text(ERROR_FILE_NOT_FOUND));
    expect_error(read(root, 0, 1), os_error_text(ERROR_ACCESS_DENIED));
    expect_error(read(at("plain"), UINT64_MAX, 1), os_error_text(ERROR_NEGATIVE_SEEK));
    expect_error(read(at("plain"), 1, 1), "failed to fill whole buffer");
}

// The texts are the system's, in its wording, with the Windows error code.
TEST(WindowsErrorText, IsTheSystemsMessageAndTheCode) {
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
        const std::string text = os_error_text(static_cast<int>(code));
        const std::string tail = " (os error " + std::to_string(code) + ")";
        SCOPED_TRACE(text);
        ASSERT_GT(text.size(), tail.size() + 3);
        EXPECT_TRUE(text.ends_with(tail));
        EXPECT_FALSE(text.starts_with("Unknown error"));
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(last_os_error(), os_error_text(ERROR_PATH_NOT_FOUND));
}

TEST_F(WindowsBook, AReadOnlyBookIsNeverReplaced) {
    const std::string target = at("locked.lv");
    put_file(target, "read-only book");
    ASSERT_TRUE(::SetFileAttributesW(long_form(target).c_str(), FILE_ATTRIBUTE_READONLY));
    expect_error(begin(target), os_error_text(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(writer.open_target());
    EXPECT_EQ(get_file(target), "read-only book");
    EXPECT_EQ(names_in(root), std::vector<std::string>{"locked.lv"});
    ::SetFileAttributesW(long_form(target).c_str(), FILE_ATTRIBUTE_NORMAL);  // so the folder can go
}

TEST_F(WindowsBook, AReplacedBookKeepsItsAttributes) {
    const std::string target = at("hidden.lv");
    put_file(target, "old");
    ASSERT_TRUE(::SetFileAttributesW(long_form(target).c_str(), FILE_ATTRIBUTE_HIDDEN));
    expect_json(begin(target), target);
    expect_json(chunk("new"), nullptr);
    expect_json(end(), target);
    EXPECT_EQ(get_file(target), "new");
    EXPECT_TRUE(::GetFileAttributesW(long_form(target).c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace
}  // namespace lv::test
