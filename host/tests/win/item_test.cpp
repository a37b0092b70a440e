// The item answers on Windows: a range of a handed-out book read from the
// descriptor the answer holds, and the refusals for what is no file.
#include <windows.h>

#include "core/canonical_path.h"
#include "core/file_io.h"
#include "core/item_server.h"
#include "core/os_error.h"
#include "win_support.h"

namespace lv::test {
namespace {

const std::string kToken(64, 'a');

TEST(WindowsItems, ARangeOfACyrillicBookIsReadFromTheAnswersFile) {
    TempDir dir;
    const std::string root = canonical_path(dir.path().string());
    const std::string book = root + "\\Книга.lv";
    put_file(book, "LUMAVEIL0123456789");
    HandedOut books;
    for (const std::string& p : {book, root, root + "\\gone.lv"}) books.add(p);
    const ItemServer server(books, kToken, "lumaveil://app", "127.0.0.1:8080");
    auto get = [&](const std::string& path, const char* range) {
        return server.answer("GET", "/" + kToken + "/8/10/" + hex(path) + "/audio.mp3", range, nullptr);
    };

    const ItemAnswer a = get(book, "bytes=2-5");
    ASSERT_EQ(a.status, 206) << a.text;
    ASSERT_TRUE(a.file);
    std::string bytes(a.length, '\0');
    std::size_t got = 0;
    ASSERT_EQ(pread_full(a.file.get(), reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), a.offset, got), 0);
    EXPECT_EQ(bytes.substr(0, got), "2345");

    const ItemAnswer folder = get(root, nullptr);
    EXPECT_EQ(folder.status, 404);
    EXPECT_EQ(folder.text, os_error_text(ERROR_ACCESS_DENIED));  // what opening a folder to read answers
    const ItemAnswer gone = get(root + "\\gone.lv", nullptr);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.text, os_error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace lv::test
