// The book-file commands against real files: the error and state tables, the
// edge cases of piecewise writing, and the atomic replacement of the target.
#include <sys/stat.h>

#include "core/file_range.h"
#include "test_support.h"

namespace lv::test {
namespace {

// The error text every book command answers when no book is open.
constexpr const char* kNoBook = "файл книги не открыт";

// Byte i is (i*31 + seed) mod 256. For seed 1 that gives 1, 32, 63, and so on. Pieces with
// different seeds differ, so a piece landing out of order shows.
std::string pattern(std::size_t size, std::uint8_t seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return s;
}

using BookCommands = CommandTest;

// Raw, empty raw and named chunks, a patch and an end each answer the no-book error. Only abort
// succeeds with nothing open.
TEST_F(BookCommands, WithNoBookOpenEveryBookCommandButAbortAnswersNoBook) {
    struct Case {
        const char* name;
        Payload payload;
    };
    const std::vector<Case> cases = {
        {"book_chunk", Payload::raw(bytes_of("x"))},
        {"book_chunk", Payload::raw({})},
        {"book_chunk", Payload::named({{"data", {1, 2}}})},
        {"book_patch", Payload::named({{"offset", 0}, {"data", {1}}})},
        {"book_end", Payload::named(nlohmann::json::object())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(call(c.name, c.payload), kNoBook);
        EXPECT_FALSE(writer.open_target());
    }
    expect_json(abort(), nullptr);
    // None of the refused commands left a file behind.
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(BookCommands, PiecesOfEightEightAndFourMiBLandInCallOrder) {
    const std::string target = dir / "big.lv";
    // 8 << 20 is 8 MiB, so the three pieces total 20 MiB, or 20971520 bytes.
    const std::string a = pattern(8 << 20, 1), b = pattern(8 << 20, 2), c = pattern(4 << 20, 3);
    expect_json(begin(target), target);
    expect_json(chunk(a), nullptr);
    expect_json(chunk(b), nullptr);
    expect_json(chunk(c), nullptr);
    expect_json(end(), target);
    const std::string written = read_file(target);
    ASSERT_EQ(written.size(), 20u << 20);
    // EXPECT_TRUE keeps a mismatch from printing both 20 MiB strings.
    EXPECT_TRUE(written == a + b + c);
}

TEST_F(BookCommands, ChunkWithEmptyBodyWritesNothingAndNamedArgumentsAreRefusedWhileOpen) {
    const std::string target = dir / "b.lv";
    expect_json(begin(target), target);
    expect_json(chunk("head"), nullptr);
    // An empty raw chunk is accepted and changes nothing.
    expect_json(chunk(""), nullptr);
    expect_error(call("book_chunk", Payload::named({{"data", {1, 2}}})), "ожидались бинарные данные");
    expect_json(chunk("tail"), nullptr);  // the refusal left the book open
    expect_json(end(), target);
    EXPECT_EQ(read_file(target), "headtail");
}

TEST_F(BookCommands, PatchOverwritesInPlaceAndTheNextChunkStillAppends) {
    const std::string target = dir / "p.lv";
    expect_json(begin(target), target);
    expect_json(chunk("0123456789"), nullptr);
    // The patch overwrites bytes 3 and 4: "0123456789" becomes "012ab56789". The next chunk is
    // then written from 10, not from 5.
    expect_json(patch(3, "ab"), nullptr);
    expect_json(chunk("XY"), nullptr);
    expect_json(end(), target);
    EXPECT_EQ(read_file(target), "012ab56789XY");
}

TEST_F(BookCommands, PatchPastTheEndGrowsTheFileAndLeavesThePositionAtTheFormerEnd) {
    const std::string target = dir / "g.lv";
    expect_json(begin(target), target);
    expect_json(chunk("abcd"), nullptr);
    expect_json(patch(10, "XY"), nullptr);  // file is 12 bytes, the gap zeros
    expect_json(chunk("ef"), nullptr);      // written from 4, the former end
    expect_json(end(), target);
    // Twelve bytes: "abcd" at 0-3, "ef" at 4-5, zeros at 6-9, "XY" at 10-11.
    EXPECT_EQ(read_file(target), std::string("abcdef\0\0\0\0XY", 12));
}

TEST_F(BookCommands, EndEmptiesTheWriterAndASecondEndFindsNoBook) {
    const std::string target = dir / "e.lv";
    expect_json(begin(target), target);
    expect_json(end(), target);
    EXPECT_FALSE(writer.open_target());
    // After end, every book command is refused again until a new begin.
    expect_error(end(), kNoBook);
    expect_error(chunk("late"), kNoBook);
    EXPECT_EQ(read_file(target), "");
}

TEST_F(BookCommands, AbortRemovesANewBookEntirely) {
    expect_json(begin(dir / "new.lv"), dir / "new.lv");
    expect_json(chunk("partial"), nullptr);
    expect_json(abort(), nullptr);
    EXPECT_FALSE(writer.open_target());
    // Abort removes the new file itself, not just its contents.
    EXPECT_TRUE(dir.entries().empty());
    // A second abort, with nothing open, still answers null.
    expect_json(abort(), nullptr);
}

// An existing book keeps its bytes, readable by the page, until book_end
// succeeds; then it has the new ones; abort leaves it as it was; no
// temporary file outlives the write; the permission bits carry over.
TEST_F(BookCommands, ReplacingAnExistingBookHappensOnlyAtEnd) {
    const std::string target = dir.file("book.lv", "old book");
    // The 0640 mode is checked on the replacement after end.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    expect_json(begin(target), target);
    expect_json(chunk("new"), nullptr);
    // The page may still read its sources from the old book meanwhile.
    const Answer during = read(target, 0, 8);
    ASSERT_EQ(during.kind, Answer::Kind::Raw) << ::testing::PrintToString(during);
    EXPECT_EQ(during.bytes, bytes_of("old book"));
    expect_json(chunk(" book!"), nullptr);
    // Chunks go to a separate file; the target keeps its old bytes until end.
    EXPECT_EQ(read_file(target), "old book");

    expect_json(end(), target);
    EXPECT_EQ(read_file(target), "new book!");
    EXPECT_EQ(mode_of(target), 0640u);
    // The folder holds only the book, so the temporary file was renamed into place rather than
    // left beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"book.lv"});

    expect_json(begin(target), target);
    expect_json(chunk("doomed"), nullptr);
    // An abort after a replacement leaves the replaced book untouched.
    expect_json(abort(), nullptr);
    EXPECT_EQ(read_file(target), "new book!");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"book.lv"});
}

TEST_F(BookCommands, ANewBookGetsTheUsualCreationMode) {
    // The mask is restored straight after begin, because the file's mode is fixed when begin
    // creates it.
    const mode_t old_mask = ::umask(027);
    const std::string target = dir / "fresh.lv";
    const Answer began = begin(target);
    ::umask(old_mask);
    expect_json(began, target);
    expect_json(end(), target);
    EXPECT_EQ(mode_of(target), 0640u);  // 0666 & ~027
}

TEST_F(BookCommands, ATargetReachedThroughALinkIsReplacedWhereTheLinkPoints) {
    fs::create_directory(dir.path() / "real");
    const std::string real = dir / "real/book.lv";
    const std::string link = dir / "link.lv";
    write_file(real, "old");
    fs::create_symlink(real, link);
    // Begin answers the path the link resolves to, not the link.
    expect_json(begin(link), real);
    expect_json(chunk("new"), nullptr);
    expect_json(end(), real);
    // The link is still a link; only the file it points to was replaced.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.lv", "real"}));
}

TEST_F(BookCommands, ASecondBeginDropsTheFirstWriteAndLeavesItsTargetAlone) {
    const std::string first = dir / "first.lv";
    const std::string second = dir / "second.lv";
    write_file(first, "first, as it was");
    expect_json(begin(first), first);
    expect_json(chunk("half of a new first"), nullptr);

    // Beginning a second book drops the first write without an end.
    expect_json(begin(second), second);
    EXPECT_EQ(writer.open_target(), second);
    EXPECT_EQ(read_file(first), "first, as it was");
    // Only first.lv and the second write's new file: the first write's is gone.
    const auto during = dir.entries();
    // One entry is first.lv. The other, at index 0, is the second write's new file.
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[1], "first.lv");

    expect_json(chunk("second"), nullptr);
    expect_json(end(), second);
    EXPECT_EQ(read_file(second), "second");
    EXPECT_EQ(read_file(first), "first, as it was");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"first.lv", "second.lv"}));
}

// A failed begin answers what opening the target itself would have answered
// and leaves the open book (and the folder) as they were.
TEST_F(BookCommands, AFailedBeginChangesNothing) {
    fs::create_directory(dir.path() / "folder.lv");
    write_file(dir / "plain", "x");
    const std::string open_book = dir / "open.lv";
    expect_json(begin(open_book), open_book);
    expect_json(chunk("kept"), nullptr);
    const auto before = dir.entries();

    struct Case {
        std::string target;
        std::string error;
    };
    // Cases: a directory, a missing parent, a parent that is a plain file, a trailing slash, and
    // an empty path. Each has the system's text with its error number.
    const std::vector<Case> cases = {
        {dir / "folder.lv", "Is a directory (os error 21)"},
        {dir / "missing/book.lv", "No such file or directory (os error 2)"},
        {dir / "plain/book.lv", "Not a directory (os error 20)"},
        {dir / "new-folder/", "Is a directory (os error 21)"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        expect_error(begin(c.target), c.error);
        EXPECT_EQ(writer.open_target(), open_book);
        // No case created a file or folder.
        EXPECT_EQ(dir.entries(), before);
    }
    // The open book still takes chunks, so its contents end as "kept still".
    expect_json(chunk(" still"), nullptr);
    expect_json(end(), open_book);
    EXPECT_EQ(read_file(open_book), "kept still");
}

// Whatever happens to the new file meanwhile, a failed end empties the writer
// and leaves the old book whole.
TEST_F(BookCommands, AFailedEndEmptiesTheWriterAndKeepsTheOldBook) {
    const std::string target = dir.file("book.lv", "old");
    expect_json(begin(target), target);
    expect_json(chunk("new"), nullptr);
    // The new file is the one other entry; someone deletes it.
    for (const auto& name : dir.entries()) {
        if (name != "book.lv") fs::remove(dir.path() / name);
    }
    // Renaming a missing file fails with the system's text.
    expect_error(end(), "No such file or directory (os error 2)");
    EXPECT_FALSE(writer.open_target());
    // After the failed end there is nothing to abort, and abort answers null.
    expect_json(abort(), nullptr);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"book.lv"});
}

TEST(BookWriterLifetime, AnUnfinishedBookIsDroppedWithTheWriter) {
    TempDir dir;
    write_file(dir / "book.lv", "old");
    {
        BookWriter writer;
        expect_json(writer.begin(dir / "book.lv"), dir / "book.lv");
        // The writer goes out of scope here with its book unfinished.
        expect_json(writer.chunk(Payload::raw(bytes_of("new"))), nullptr);
    }
    EXPECT_EQ(read_file(dir / "book.lv"), "old");
    // Only the old book remains; the unfinished new file is gone with the writer.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"book.lv"});
}

}  // namespace
}  // namespace lv::test
