// book_begin on a link that another program points elsewhere around the
// moment the writer resolves it: the file book_end replaces is always the
// one book_begin checked, so a FIFO is never renamed over.
#include <dlfcn.h>
#include <sys/stat.h>

#include <functional>
#include <utility>

#include "test_support.h"

namespace {

// The one path whose resolution a test watches, and what happens to the
// link just before or just after it is resolved (each once).
std::string g_watched;
std::function<void()> g_before, g_after;

}  // namespace

// Takes the place of the C library's realpath in this test program.
extern "C" char* realpath(const char* path, char* resolved) {
    using Fn = char* (*)(const char*, char*);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "realpath"));
    const bool watched = !g_watched.empty() && g_watched == path;
    if (watched && g_before) std::exchange(g_before, nullptr)();
    char* r = real(path, resolved);
    if (watched && g_after) std::exchange(g_after, nullptr)();
    return r;
}

namespace lv::test {
namespace {

class SwappedLink : public CommandTest {
protected:
    void TearDown() override {
        g_watched.clear();
        g_before = g_after = nullptr;
    }
    void point_link_at(const char* name) {
        fs::remove(dir / "link.lv");
        fs::create_symlink(dir / name, dir / "link.lv");
    }
};

TEST_F(SwappedLink, TheFileReplacedIsTheOneChecked) {
    struct Case {
        const char* what;
        const char* first;   // where the link points when book_begin starts
        const char* second;  // where it points from the swap on
        bool swap_after;     // the swap comes right after the resolution, not right before
    };
    const Case cases[] = {
        {"resolved while it names a FIFO, then moved to a book", "pipe", "book.lv", true},
        {"moved from a book to a FIFO just before it is resolved", "book.lv", "pipe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "book.lv", "old book");
        fs::remove(dir / "pipe");
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
        point_link_at(c.first);
        const std::string link = dir / "link.lv";
        hand_out(dir / "book.lv");
        g_watched = link;
        (c.swap_after ? g_after : g_before) = [this, &c] { point_link_at(c.second); };
        const Answer begun = begin_unchecked(link);
        if (begun.kind == Answer::Kind::Json) {
            expect_json(chunk("new book"), nullptr);
            const Answer ended = end();
            EXPECT_EQ(ended.kind, Answer::Kind::Json) << ::testing::PrintToString(ended);
            EXPECT_EQ(ended.value, fs::canonical(dir / "book.lv").string());
            EXPECT_EQ(read_file(dir / "book.lv"), "new book");
        } else {
            EXPECT_EQ(read_file(dir / "book.lv"), "old book");
        }
        EXPECT_TRUE(fs::is_fifo(dir / "pipe")) << "the FIFO was replaced";
        g_watched.clear();
        g_before = g_after = nullptr;
    }
}

}  // namespace
}  // namespace lv::test
