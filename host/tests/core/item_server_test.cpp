// The item URLs' rules: byte ranges of one item of a book handed to the page,
// answered as HTTP range requests are, and nothing else.
#include "core/item_server.h"

#include <unistd.h>

#include <map>

#include "../item_url.h"
#include "test_support.h"

namespace lv::test {
namespace {

// 64 characters, so "/" plus the token takes the first 65 characters of any item path; the refusal
// cases cut or swap exactly those.
const std::string kToken(64, 'a');
const std::string kOrigin = "lumaveil://app";

// The item's name picks its content type: the default "audio.mp3" is served as audio/mpeg.
std::string url(const std::string& path, std::uint64_t offset, std::uint64_t size,
                const std::string& name = "audio.mp3") {
    return item_target("/" + kToken + "/", path, offset, size, name);
}

// Looking up a missing header in the map yields "", which is why an empty expected Content-Range
// means "no such header".
std::map<std::string, std::string> headers_of(const ItemAnswer& a) {
    return {a.headers.begin(), a.headers.end()};
}

// The body the answer stands for, read from its file.
std::string body_of(const ItemAnswer& a) {
    // Reads the answer's `length` bytes at its `offset` with pread, which leaves the descriptor's
    // position alone; a zero length skips the read, so a HEAD or empty answer gives "".
    std::string out(a.length, '\0');
    if (a.length) {
        EXPECT_EQ(::pread(a.file.get(), out.data(), out.size(), static_cast<off_t>(a.offset)),
                  static_cast<ssize_t>(a.length));
    }
    return out;
}

class ItemServerTest : public ::testing::Test {
protected:
    TempDir dir;
    HandedOut books;
    ItemServer server{books, kToken, kOrigin, "127.0.0.1:8080"};
    std::string book = dir / "book.lv";
    // The item "0123456789" lies at 5 in the book, between other bytes.
    void SetUp() override {
        // "head|" is 5 bytes, so the 10-byte item starts at offset 5; bytes on both sides make any
        // read outside the item show up in the body.
        write_file(book, "head|0123456789|tail");
        books.add(book);
    }
    ItemAnswer get(const std::string& path, const char* range = nullptr, const char* method = "GET",
                   const char* origin = nullptr) {
        return server.answer(method, path, range, origin);
    }
};

TEST_F(ItemServerTest, RangesOfTheItemAnswerAsHttpSays) {
    struct Case {
        const char* range;  // the Range header, or none
        int status;
        std::string body;
        std::string content_range;  // empty: none
    };
    const std::vector<Case> cases = {
        {nullptr, 200, "0123456789", ""},
        {"bytes=0-0", 206, "0", "bytes 0-0/10"},
        {"bytes=9-9", 206, "9", "bytes 9-9/10"},
        {"bytes=3-", 206, "3456789", "bytes 3-9/10"},
        {"bytes=-4", 206, "6789", "bytes 6-9/10"},
        {"bytes=-40", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=2-400", 206, "23456789", "bytes 2-9/10"},
        {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=99999999999999999999999-", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        // Forms a server may ignore: the whole item.
        {"bytes=5-2", 200, "0123456789", ""},
        {"bytes=0-1,4-5", 200, "0123456789", ""},
        {"items=0-1", 200, "0123456789", ""},
        {"bytes=x-", 200, "0123456789", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        // Offset 5, size 10: the body must come from file bytes 5 through 14, whatever the range
        // asks.
        const ItemAnswer a = get(url(book, 5, 10), c.range);
        ASSERT_EQ(a.status, c.status) << a.text;
        auto h = headers_of(a);
        EXPECT_EQ(h["Accept-Ranges"], "bytes");
        EXPECT_EQ(h["Content-Range"], c.content_range);
        // An unsatisfiable range carries no file at all, so there is no body or type to check.
        if (c.status == 416) {
            EXPECT_FALSE(a.file);
            continue;
        }
        EXPECT_EQ(h["Content-Type"], "audio/mpeg");
        EXPECT_EQ(h["Content-Length"], std::to_string(c.body.size()));
        EXPECT_EQ(body_of(a), c.body);
    }
}

TEST_F(ItemServerTest, HeadAnnouncesTheLengthAndSendsNothing) {
    // "bytes=4-" on 10 bytes announces 6, but HEAD leaves length 0 so nothing is read; the name
    // ".webm" gives video/webm.
    const ItemAnswer a = get(url(book, 5, 10, "video.webm"), "bytes=4-", "HEAD");
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(headers_of(a)["Content-Length"], "6");
    EXPECT_EQ(headers_of(a)["Content-Type"], "video/webm");
    EXPECT_EQ(a.length, 0u);
}

TEST_F(ItemServerTest, AnEmptyItemHasNoRangeButIsServed) {
    EXPECT_EQ(get(url(book, 5, 0)).status, 200);
    // Even "bytes=0-" is unsatisfiable on a zero-length item, since its first byte 0 is not below
    // the length 0.
    EXPECT_EQ(get(url(book, 5, 0), "bytes=0-").status, 416);
}

// `other` has the same bytes but is never added, so it is refused for its book; "gone.lv" is added
// but never written.
TEST_F(ItemServerTest, EverythingButAnItemOfAHandedOutBookIsRefused) {
    const std::string other = dir.file("other.lv", "head|0123456789|tail");
    write_file(dir / "short.lv", "head|01234");
    books.add(dir / "short.lv");
    books.add(dir / "gone.lv");
    const std::string item = url(book, 5, 10);
    struct Case {
        const char* what;
        std::string path;
        int status;
    };
    // "past the end": 5 + 16 = 21 bytes on a 20-byte file, a read failure, 500. "beyond 64 bits":
    // 5 + UINT64_MAX overflows, a malformed URL, 404. "short.lv" holds 10 bytes, so reading 10 at
    // 5 falls short.
    const std::vector<Case> cases = {
        {"a book not handed out", url(other, 5, 10), 403},
        {"a wrong token", "/" + std::string(64, 'b') + item.substr(65), 404},
        {"no token", item.substr(65), 404},
        {"another path", "/" + kToken + "/index.html", 404},
        {"another name", url(book, 5, 10, "x.exe"), 404},
        {"a path that is not hex", "/" + kToken + "/5/10/zz/audio.mp3", 404},
        {"a signed offset", "/" + kToken + "/+5/10/" + hex(book) + "/audio.mp3", 404},
        {"an item past the end of its file", url(book, 5, 16), 500},
        {"an offset and size beyond 64 bits", url(book, 5, UINT64_MAX), 404},
        {"a file cut short", url(dir / "short.lv", 5, 10), 500},
        {"a file gone", url(dir / "gone.lv", 5, 10), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ItemAnswer a = get(c.path);
        EXPECT_EQ(a.status, c.status) << a.text;
        EXPECT_FALSE(a.file);
    }
    EXPECT_EQ(get(url(dir / "short.lv", 5, 10)).text, "failed to fill whole buffer");
    EXPECT_EQ(get(url(dir / "gone.lv", 5, 10)).text, "No such file or directory (os error 2)");
    // Only GET and HEAD are served; any other method gets 405.
    EXPECT_EQ(get(item, nullptr, "POST").status, 405);
    // Another spelling reaches the same file, and is served as it.
    EXPECT_EQ(get(url(dir / "./book.lv", 5, 10)).status, 200);
}

TEST_F(ItemServerTest, OnlyThePagesOriginGetsAnAnswerAndItsCorsHeaders) {
    const std::string item = url(book, 5, 10);
    // A foreign origin is refused outright with 403.
    EXPECT_EQ(get(item, "bytes=0-0", "GET", "http://example.com").status, 403);
    // The literal origin "null" is not the page's, so it gets no file.
    EXPECT_FALSE(get(item, nullptr, "GET", "null").file);
    const ItemAnswer own = get(item, "bytes=0-0", "GET", kOrigin.c_str());
    EXPECT_EQ(own.status, 206);
    EXPECT_EQ(headers_of(own)["Access-Control-Allow-Origin"], kOrigin);
    // Only GET and HEAD are served; the page asks nothing else.
    EXPECT_EQ(get(item, nullptr, "OPTIONS", kOrigin.c_str()).status, 405);
    // Media elements without CORS send no origin: the token alone admits them,
    // and no CORS header is needed.
    const ItemAnswer plain = get(item);
    EXPECT_EQ(plain.status, 200);
    // With no origin sent, no CORS header is added at all.
    EXPECT_EQ(headers_of(plain).count("Access-Control-Allow-Origin"), 0u);
}

}  // namespace
}  // namespace lv::test

namespace lv::test {
namespace {

using ServedByTheRouter = CommandTest;

TEST_F(ServedByTheRouter, TheStartUpBookTheDialogsChoicesAndFinishedBooksAreHandedOutAndNothingElse) {
    const std::string startup = dir / "start.lv", saved = dir / "saved.lv", dropped = dir / "dropped.lv",
                      read_only = dir / "read.lv";
    write_file(startup, "s");
    write_file(read_only, "r");
    // The router's last argument reads like a command line: the path after the program name is the
    // start-up book.
    Router with_book{writer, dialog, folders, tasks, {"lumaveil", startup}};
    std::optional<Answer> got;
    // `dispatch` answers through the callback; `got` stays empty if it never calls back, which the
    // assert catches.
    with_book.dispatch("startup_book", Payload::named({}), [&](Answer a) { got = std::move(a); });
    ASSERT_TRUE(got && got->ok());
    EXPECT_TRUE(with_book.handed_out().holds(*file_id(startup)));

    // book_begin with only a name asks the save dialog, and the dialog's answer becomes the
    // target, handed out at begin, before any byte is written.
    dialog.answer = saved;
    ASSERT_TRUE(call("book_begin", Payload::named({{"name", "x"}})).ok());
    EXPECT_TRUE(handed(saved)) << "chosen in the dialog: a render's retry writes it again";
    ASSERT_TRUE(chunk("book").ok());
    ASSERT_TRUE(end().ok());
    dialog.answer = dropped;
    ASSERT_TRUE(call("book_begin", Payload::named({{"name", "x"}})).ok());
    // Aborting removes the new file, yet the dialog's choice stays handed out.
    ASSERT_TRUE(abort().ok());
    // A book that was never handed out is refused for reading, whoever wrote it.
    expect_error(read(read_only, 0, 1), std::string(kNotHandedOut));
    EXPECT_TRUE(handed(saved));
    EXPECT_TRUE(handed(dropped));
    EXPECT_FALSE(handed(read_only));
    // The start-up book was handed out by `with_book` only; the fixture's own router keeps its own
    // set.
    EXPECT_FALSE(handed(startup)) << "another router's book";
}

}  // namespace
}  // namespace lv::test
