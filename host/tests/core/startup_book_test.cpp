// startup_book: the first qualifying book file among the arguments.
#include "core/startup_book.h"
#include "test_support.h"

namespace lv::test {
namespace {

// Every file is written empty, so each case turns only on a name, the kind of entry or where a
// link points.
TEST(StartupBook, AnswersTheFirstArgumentNamingAnExistingBookFile) {
    TempDir dir;
    for (const char* file : {"Book.LV", "a.lumaveil", "Ünï.Lv", "self.lv", "song.mp3", "x.lvx",
                             "bad\xFF.lv", "Also.Lumaveil", "secret.txt"}) {
        write_file(dir / file, "");
    }
    // A folder whose name has a book extension; it must be passed over, just like the missing
    // file.
    fs::create_directory(dir.path() / "X.LUMAVEIL");
    // A link named like a book that points to a book is answered as the path of the file it names,
    // not as the link's own path.
    fs::create_symlink(dir / "a.lumaveil", dir / "link.lv");
    // This link's own name qualifies but its target's does not, so it never counts as a book.
    fs::create_symlink(dir / "secret.txt", dir / "disguised.lv");
    // Builds a full path as a string, the form used both by the arguments and by the expected
    // answers.
    auto at = [&](const char* name) { return dir / name; };

    // Element zero of args plays the program's path and never counts; book is nullopt when no
    // later argument qualifies.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> book;
    };
    const std::vector<Case> cases = {
        {"no arguments", {"lumaveil"}, std::nullopt},
        {"empty argument vector", {}, std::nullopt},
        {"folder, missing file, then a book in capitals",
         {"lumaveil", at("X.LUMAVEIL"), at("missing.lv"), at("Book.LV")}, at("Book.LV")},
        {"first of two books", {"lumaveil", at("a.lumaveil"), at("Book.LV")}, at("a.lumaveil")},
        {"first of two books, other order", {"lumaveil", at("Book.LV"), at("a.lumaveil")}, at("Book.LV")},
        {"long extension in mixed case", {"lumaveil", at("Also.Lumaveil")}, at("Also.Lumaveil")},
        {"non-ASCII name, answered unchanged", {"lumaveil", at("Ünï.Lv")}, at("Ünï.Lv")},
        {"a link to a book: the book it names", {"lumaveil", at("link.lv")}, at("a.lumaveil")},
        {"a link named like a book to a file that is not one, then a book",
         {"lumaveil", at("disguised.lv"), at("Book.LV")}, at("Book.LV")},
        {"only a disguised link", {"lumaveil", at("disguised.lv")}, std::nullopt},
        {"other extensions", {"lumaveil", at("song.mp3"), at("x.lvx"), "--lv"}, std::nullopt},
        {"the program's own path never", {at("self.lv")}, std::nullopt},
        {"the program's own path, then nothing that qualifies", {at("self.lv"), at("song.mp3")}, std::nullopt},
        {"not valid UTF-8 is passed over", {"lumaveil", at("bad\xFF.lv"), at("Book.LV")}, at("Book.LV")},
        {"only not valid UTF-8", {"lumaveil", at("bad\xFF.lv")}, std::nullopt},
    };
    // Each failure prints the case's description, so one loop still shows which cases failed.
    for (const auto& c : cases) {
        EXPECT_EQ(startup_book(c.args), c.book) << c.what;
    }
}

TEST(StartupBook, TheCommandAnswersTheBookOrNull) {
    TempDir dir;
    write_file(dir / "Book.LV", "");
    BookWriter writer;
    RecordingDialog dialog;
    FixedFolders folders;
    InlineTasks tasks;
    for (const auto& [args, expected] :
         std::vector<std::pair<std::vector<std::string>, nlohmann::json>>{
             {{"lumaveil", dir / "Book.LV"}, dir / "Book.LV"}, {{"lumaveil"}, nullptr}}) {
        // A fresh router for each pair, since the arguments reach it only through its constructor.
        Router router(writer, dialog, folders, tasks, args);
        std::optional<Answer> got;
        // InlineTasks runs each task at once, so the answer is set before dispatch returns, which
        // the next line requires.
        router.dispatch("startup_book", Payload::named({}), [&](Answer a) { got = a; });
        ASSERT_TRUE(got);
        expect_json(*got, expected);
    }
}

}  // namespace
}  // namespace lv::test
