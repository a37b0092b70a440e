// One book, many spellings of its path: startup_book, book_begin and book_end
// all answer the one canonical spelling, so the page can tell that a write
// replaces the very file its open book is read from.
#include <unistd.h>

#include "core/startup_book.h"
#include "test_support.h"

namespace lv::test {
namespace {

// The fixture sets up one real book and three links to it: an absolute link to the file, a
// relative link to the file, and a link to its folder. Every spelling below reaches that one file.
class PathSpelling : public CommandTest {
protected:
    void SetUp() override {
        fs::create_directory(dir.path() / "real");
        write_file(dir / "real/book.lv", "old book");
        fs::create_symlink(dir / "real/book.lv", dir / "link.lv");
        fs::create_symlink("real/book.lv", dir / "relative-link.lv");
        fs::create_symlink(dir / "real", dir / "folder-link");
        // The expected answers are built on the canonical form of the test folder, so they compare
        // equal to the canonical paths the commands return.
        root = fs::canonical(dir.path()).string();
    }
    std::string root;  // the folder itself, spelled canonically
    struct Case {
        const char* what;
        std::string spelling;
    };
    // Three of these spellings are relative, so every test changes into the test folder with
    // InFolder before using them.
    std::vector<Case> spellings() const {
        const std::string d = dir.path().string();
        return {
            {"absolute", d + "/real/book.lv"},
            {"relative", "real/book.lv"},
            {"dot slash", "./real/book.lv"},
            {"doubled slashes", d + "//real//book.lv"},
            {"dot-dot", d + "/real/../real/book.lv"},
            {"a link to the book", d + "/link.lv"},
            {"a relative link, reached relatively", "relative-link.lv"},
            {"a link to its folder", d + "/folder-link/book.lv"},
        };
    }
};

TEST_F(PathSpelling, StartupBookAnswersTheCanonicalPath) {
    InFolder here(dir.path());
    for (const Case& c : spellings()) {
        EXPECT_EQ(startup_book({"lumaveil", c.spelling}), root + "/real/book.lv") << c.what;
    }
}

TEST_F(PathSpelling, BeginAndEndAnswerTheCanonicalPathAndReplaceTheBookItself) {
    InFolder here(dir.path());
    for (const Case& c : spellings()) {
        SCOPED_TRACE(c.what);
        // Whichever spelling is used, book_begin, the writer's open target and book_end all name
        // the same canonical path.
        expect_json(begin(c.spelling), root + "/real/book.lv");
        EXPECT_EQ(writer.open_target(), root + "/real/book.lv");
        expect_json(chunk(c.what), nullptr);
        expect_json(end(), root + "/real/book.lv");
        // The real file now holds this case's text, which shows the write replaced the book itself
        // and not a link.
        EXPECT_EQ(read_file(dir / "real/book.lv"), c.what);
        // The links still name the book; nothing was written beside them.
        EXPECT_TRUE(fs::is_symlink(dir / "link.lv"));
        EXPECT_TRUE(fs::is_symlink(dir / "folder-link"));
        // Exactly the four original entries remain: each link is still a link, and no temporary
        // file is left beside them.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder-link", "link.lv", "real", "relative-link.lv"}));
    }
}

// A book that does not exist yet cannot be resolved as a whole. Its folder is made canonical and
// the name is joined to it, so a path through folder-link ends in root/real/new.lv.
TEST_F(PathSpelling, ANewBookIsNamedInsideItsCanonicalFolder) {
    InFolder here(dir.path());
    const std::string d = dir.path().string();
    struct NewCase {
        const char* what;
        std::string spelling;
        std::string canonical;
    };
    const std::vector<NewCase> cases = {
        {"relative", "new.lv", root + "/new.lv"},
        {"dot slash", "./real/new.lv", root + "/real/new.lv"},
        {"doubled slashes", d + "//real//new.lv", root + "/real/new.lv"},
        {"through a link to its folder", d + "/folder-link/new.lv", root + "/real/new.lv"},
    };
    for (const NewCase& c : cases) {
        SCOPED_TRACE(c.what);
        expect_json(begin(c.spelling), c.canonical);
        expect_json(chunk("new"), nullptr);
        expect_json(end(), c.canonical);
        EXPECT_EQ(read_file(c.canonical), "new");
        // Three cases share the same target, so each file is removed and every case starts with no
        // book there.
        fs::remove(c.canonical);
    }
}

}  // namespace
}  // namespace lv::test
