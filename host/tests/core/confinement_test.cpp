// The page's file commands reach only the files handed to it: by any
// spelling or link of a handed-out file, never another file, whatever the
// path says, and never by way of a link or a pipe put at a handed-out name.
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "core/file_range.h"
#include "core/startup_book.h"
#include "test_support.h"

namespace lv::test {
namespace {

const std::string kRefused(kNotHandedOut);

class Confinement : public CommandTest {
protected:
    void SetUp() override {
        fs::create_directory(dir.path() / "books");
        write_file(dir / "books/book.lv", "LUMAVEIL book");
        write_file(dir / "secret", "the user's secret");
        fs::create_symlink(dir / "books/book.lv", dir / "link.lv");
        fs::create_symlink(dir / "books", dir / "folder-link");
        fs::create_symlink(dir / "secret", dir / "secret-link.lv");
        hand_out(dir / "books/book.lv");
    }
    // Reads the first `len` bytes, or the error text.
    std::string first(const std::string& path, std::uint64_t len = 4) {
        const Answer a = read(path, 0, len);
        return a.kind == Answer::Kind::Raw ? std::string(a.bytes.begin(), a.bytes.end()) : a.error;
    }
};

TEST_F(Confinement, AHandedOutBookIsReachedByAnySpellingAndNothingElseIsReached) {
    const std::string d = dir.path().string();
    struct Case {
        const char* what;
        std::string path;
        bool reached;
    };
    const std::vector<Case> cases = {
        {"the path handed out", d + "/books/book.lv", true},
        {"doubled slashes", d + "//books//book.lv", true},
        {"dot-dot", d + "/books/../books/book.lv", true},
        {"a link to it", d + "/link.lv", true},
        {"through a link to its folder", d + "/folder-link/book.lv", true},
        {"another file beside it", d + "/secret", false},
        {"a link to another file, named like a book", d + "/secret-link.lv", false},
        {"a file of the system", "/etc/passwd", false},
        {"a file of the process", "/proc/self/environ", false},
        {"a device", "/dev/zero", false},
        {"the folder", d + "/books", false},
        {"a missing file never handed out", d + "/books/missing.lv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reached) {
            EXPECT_EQ(first(c.path), "LUMA");
        } else {
            EXPECT_EQ(first(c.path), kRefused);
        }
    }
    // The refusal comes before the size, the over-limit refusal before all.
    expect_error(read(d + "/secret", 0, kReadLimit + 1), "запрошено больше 8 MiB за один вызов");
}

TEST_F(Confinement, BeginOverAFileNotHandedOutIsRefusedAndLeavesItAsItWas) {
    const std::string d = dir.path().string();
    write_file(dir / ".bashrc", "alias ls='ls --color'\n");
    for (const std::string& path :
         {d + "/.bashrc", d + "/secret", d + "/secret-link.lv", d + "/new.lv", d + "/books/new.lv",
          std::string("/etc/passwd")}) {
        SCOPED_TRACE(path);
        expect_error(begin_unchecked(path), kRefused);
        EXPECT_FALSE(writer.open_target());
    }
    EXPECT_EQ(read_file(dir / ".bashrc"), "alias ls='ls --color'\n");
    EXPECT_EQ(read_file(dir / "secret"), "the user's secret");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{".bashrc", "books", "folder-link", "link.lv",
                                                       "secret", "secret-link.lv"}));
    EXPECT_EQ(fs::directory_iterator(dir.path() / "books")->path().filename(), "book.lv");

    // The handed-out book itself may be written again, by another spelling too.
    expect_json(begin_unchecked(d + "/link.lv"), fs::canonical(dir.path() / "books/book.lv").string());
    expect_json(chunk("new"), nullptr);
    expect_json(end(), fs::canonical(dir.path() / "books/book.lv").string());
    EXPECT_EQ(read_file(dir / "books/book.lv"), "new");
}

TEST_F(Confinement, ALinkOrAPipePutAtAHandedOutNameIsNotTheFileHandedOut) {
    const std::string book = dir / "books/book.lv";
    fs::remove(book);
    fs::create_symlink(dir / "secret", book);
    EXPECT_EQ(first(book), kRefused);
    expect_error(begin_unchecked(book), kRefused);
    EXPECT_EQ(read_file(dir / "secret"), "the user's secret");

    // A pipe is refused as the system refuses reading one, and at once:
    // nothing opens it, so nothing waits for a writer.
    fs::remove(book);
    ASSERT_EQ(::mkfifo(book.c_str(), 0600), 0);
    auto answered = std::async(std::launch::async, [&] { return first(book); });
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "reading a pipe waited for a writer";
    EXPECT_EQ(answered.get(), "Invalid argument (os error 22)");
    EXPECT_TRUE(fs::is_fifo(book));

    // A plain file that takes the name (another program saved it) is the
    // file at the path handed out.
    fs::remove(book);
    write_file(book, "LUMAVEIL saved elsewhere");
    EXPECT_EQ(first(book), "LUMA");
}

TEST_F(Confinement, ABookSavedThroughTheDialogIsReachedBeforeAndAfterItExists) {
    const std::string saved = fs::canonical(dir.path()).string() + "/books/saved.lv";
    dialog.answer = dir / "books/saved.lv";
    expect_json(call("book_begin", Payload::named({{"name", "x"}})), saved);
    // Not there yet: the system's text, not the refusal.
    EXPECT_EQ(first(saved), "No such file or directory (os error 2)");
    expect_json(abort(), nullptr);
    // A render's retry writes the same path again without the dialog.
    expect_json(begin_unchecked(saved), saved);
    expect_json(chunk("LUMAVEIL saved"), nullptr);
    expect_json(end(), saved);
    EXPECT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(first(saved), "LUMA");
    EXPECT_EQ(first(dir / "books/../books/saved.lv"), "LUMA");
}

TEST_F(Confinement, TheBookNamedAtStartIsHandedOutWhenThePageAsksForIt) {
    Router started{writer, dialog, folders, tasks, {"lumaveil", dir / "link.lv"}};
    auto call_on = [&](Router& r, const std::string& name, Payload p) {
        std::optional<Answer> got;
        r.dispatch(name, std::move(p), [&](Answer a) { got = std::move(a); });
        return got.value_or(Answer::fail("<no answer>"));
    };
    const Payload read_link = Payload::named({{"path", dir / "link.lv"}, {"offset", 0}, {"len", 4}});
    expect_error(call_on(started, "read_file_range", read_link), kRefused);
    expect_json(call_on(started, "startup_book", Payload::named({})),
                fs::canonical(dir.path() / "books/book.lv").string());
    EXPECT_EQ(call_on(started, "read_file_range", read_link).bytes, bytes_of("LUMA"));
}

}  // namespace
}  // namespace lv::test
