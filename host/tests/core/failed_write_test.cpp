// A write that fails spoils the open book: book_end then refuses with the
// first failure's text and the old book stays whole, whether or not the page
// aborts. The full disk is a real one: a small tmpfs mounted for the test.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "test_support.h"

namespace lv::test {
namespace {

constexpr const char* kNoSpace = "No space left on device (os error 28)";
constexpr std::size_t kDiskSize = 4 << 20;
const std::string kOldBook = "old book, 12";  // 12 bytes

// A 4 MiB tmpfs over a fresh temporary folder, for as long as it lives.
class SmallDisk {
public:
    SmallDisk() {
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
            error_ = std::string("mounting a 4 MiB tmpfs needs root (CAP_SYS_ADMIN) and mount(2): ") +
                     std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (error_.empty()) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    const std::string& error() const { return error_; }
    TempDir& dir() { return dir_; }

    std::uint64_t free_bytes() const {
        struct statvfs st {};
        if (::statvfs(dir_.path().c_str(), &st) != 0) return 0;
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }
    // Fills what is left with `name`; answers how much it wrote.
    std::size_t fill(const std::string& name) {
        std::ofstream out(dir_ / name, std::ios::binary);
        const std::string block(4096, 'f');
        std::size_t written = 0;
        while (out.write(block.data(), block.size()) && out.flush()) written += block.size();
        return written;
    }

private:
    TempDir dir_;
    std::string error_;
};

class FailedWrite : public CommandTest {
protected:
    SmallDisk disk;
    std::string book() { return disk.dir() / "book.lv"; }

    void SetUp() override {
        ASSERT_EQ(disk.error(), "");
        write_file(book(), kOldBook);
    }

    // After the failure `error`, the book refuses every further write and its
    // end, answering `error`; then the writer is empty, the old book whole and
    // the folder holds nothing of ours. `others` are the folder's other files.
    void expect_spoiled(const std::string& error, std::vector<std::string> others = {}) {
        expect_error(chunk("more"), error);
        expect_error(patch(0, "LUMA"), error);
        expect_error(end(), error);
        EXPECT_FALSE(writer.open_target());
        expect_error(end(), "файл книги не открыт");
        expect_json(abort(), nullptr);
        EXPECT_EQ(read_file(book()), kOldBook);
        others.push_back("book.lv");
        std::sort(others.begin(), others.end());
        EXPECT_EQ(disk.dir().entries(), others);
    }
};

// The measured case: an 8 MiB piece on a 4 MiB disk over a 12-byte book.
TEST_F(FailedWrite, APieceThatDoesNotFitLeavesTheOldBookInPlace) {
    expect_json(begin(book()), book());
    expect_json(chunk("LUMAVEIL"), nullptr);
    expect_error(chunk(Bytes(8 << 20, 0x5A)), kNoSpace);
    // What the failed piece had written is given back at once.
    EXPECT_GT(disk.free_bytes(), kDiskSize - (256 << 10));
    expect_spoiled(kNoSpace);

    // The writer is as good as new once there is room.
    expect_json(begin(book()), book());
    expect_json(chunk(Bytes(1 << 20, 0x11)), nullptr);
    expect_json(end(), book());
    EXPECT_EQ(read_file(book()), std::string(1 << 20, 0x11));
}

// Every failing write spoils the book, a patch as much as a chunk.
TEST_F(FailedWrite, AFailedPatchSpoilsTheBookToo) {
    struct Case {
        const char* what;
        std::function<Answer()> fail;
        std::string error;
        std::vector<std::string> others;
    };
    const std::vector<Case> cases = {
        {"a patch on a full disk",
         [this] {
             disk.fill("filler");
             return patch(4000, std::string(64 << 10, 'p'));
         },
         kNoSpace, {"filler"}},
        {"a patch at an offset no file can have",
         [this] { return call("book_patch", Payload::named({{"offset", UINT64_MAX}, {"data", {1}}})); },
         "Invalid argument (os error 22)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_json(begin(book()), book());
        expect_json(chunk("LUMAVEIL and then some"), nullptr);
        expect_error(c.fail(), c.error);
        expect_spoiled(c.error, c.others);
        std::error_code ec;
        fs::remove(disk.dir() / "filler", ec);
    }
}

// The page's abort after a failure still answers null and removes the new file.
TEST_F(FailedWrite, AbortAfterAFailureRemovesTheNewFile) {
    expect_json(begin(book()), book());
    expect_error(chunk(Bytes(8 << 20, 1)), kNoSpace);
    expect_json(abort(), nullptr);
    EXPECT_FALSE(writer.open_target());
    EXPECT_EQ(read_file(book()), kOldBook);
    EXPECT_EQ(disk.dir().entries(), std::vector<std::string>{"book.lv"});
}

// Refusals that write nothing do not spoil the book.
TEST_F(FailedWrite, ARefusalBeforeWritingLeavesTheBookSound) {
    expect_json(begin(book()), book());
    expect_json(chunk("new"), nullptr);
    expect_error(call("book_chunk", Payload::named({{"data", {1}}})), "ожидались бинарные данные");
    expect_error(call("book_patch", Payload::named({{"offset", -1}, {"data", {1}}})),
                 "invalid args `offset` for command `book_patch`: expected an unsigned 64-bit integer, got -1");
    expect_json(chunk(" book"), nullptr);
    expect_json(end(), book());
    EXPECT_EQ(read_file(book()), "new book");
}

}  // namespace
}  // namespace lv::test
