// New book files are locked while they are written; book_begin removes the
// leftovers in its target's folder that nobody holds (writers that were
// killed) and never a file that a live writer holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/temp_book.h"
#include "test_support.h"

namespace lv::test {
namespace {

// Another process that creates `path` and holds it locked, as a running
// writer does, until it is killed.
class OtherWriter {
public:
    explicit OtherWriter(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Only plain system calls between fork and _exit.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::write(fd, "held", 4) == 4;
            [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        const bool told = ::read(ready[0], &ok, 1) == 1;
        ::close(ready[0]);
        if (!told || !ok) throw std::runtime_error("the other writer could not lock " + path);
    }
    ~OtherWriter() { kill(); }
    // SIGKILL, as a crash or the user's kill would end it.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

std::vector<std::string> temps_in(const TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& name : dir.entries()) {
        if (is_temp_book_name(name)) out.push_back(name);
    }
    return out;
}

TEST(TempBookName, OnlyOurOwnFormCounts) {
    for (const char* name : {".lumaveil-0123456789ab.tmp", ".lumaveil-f.tmp", ".lumaveil-deadbeefdeadbeef.tmp"}) {
        EXPECT_TRUE(is_temp_book_name(name)) << name;
    }
    for (const char* name : {".lumaveil-.tmp", ".lumaveil-0123456789AB.tmp", ".lumaveil-0123456789ab.tmp.bak",
                             "lumaveil-0123456789ab.tmp", ".lumaveil-0123g56789ab.tmp", ".lumaveil-01.tmpx",
                             "book.lv", ".lumaveil-0123456789ab.TMP"}) {
        EXPECT_FALSE(is_temp_book_name(name)) << name;
    }
}

using StaleTemps = CommandTest;

TEST_F(StaleTemps, BeginRemovesWhatNoLiveWriterHoldsAndNothingElse) {
    // Stale: never locked, or locked by a writer that was killed since.
    const std::string never = ".lumaveil-0123456789ab.tmp", killed = ".lumaveil-fedcba987654.tmp";
    write_file(dir / never, std::string(1 << 20, 's'));
    OtherWriter dead(dir / killed);
    dead.kill();
    // Held by a running writer.
    const std::string live = ".lumaveil-aaaaaaaaaaaa.tmp";
    OtherWriter running(dir / live);
    // Not ours, or not files, or in another folder.
    write_file(dir / "book.lv", "old");
    write_file(dir / ".lumaveil-0123456789ab.tmp.bak", "x");
    write_file(dir / ".lumaveil-0123456789AB.tmp", "x");
    fs::create_directory(dir.path() / ".lumaveil-bbbbbbbbbbbb.tmp");
    write_file(dir / "elsewhere", "pointed at");
    fs::create_symlink(dir / "elsewhere", dir / ".lumaveil-cccccccccccc.tmp");
    fs::create_directory(dir.path() / "sub");
    write_file(dir / "sub/.lumaveil-dddddddddddd.tmp", "another folder's");
    const auto kept = [&] {
        auto all = dir.entries();
        std::erase(all, never);
        std::erase(all, killed);
        return all;
    }();

    expect_json(begin(dir / "book.lv"), dir / "book.lv");
    auto now = dir.entries();
    const auto ours = std::find_if(now.begin(), now.end(), [&](const std::string& n) {
        return is_temp_book_name(n) && std::find(kept.begin(), kept.end(), n) == kept.end();
    });
    ASSERT_NE(ours, now.end()) << "the new book's own file";
    now.erase(ours);
    EXPECT_EQ(now, kept);
    EXPECT_EQ(read_file(dir / live), "held");
    EXPECT_EQ(read_file(dir / "elsewhere"), "pointed at");
    EXPECT_TRUE(fs::exists(dir / "sub/.lumaveil-dddddddddddd.tmp"));

    expect_json(chunk("new"), nullptr);
    expect_json(end(), dir / "book.lv");
    EXPECT_EQ(read_file(dir / "book.lv"), "new");
    EXPECT_EQ(read_file(dir / live), "held");
}

// Two writers in one folder, as two running programs saving side by side:
// neither's begin takes the other's file, and both books are finished.
TEST_F(StaleTemps, AnotherWritersOpenBookSurvivesAndIsFinished) {
    BookWriter other;
    const std::string first = dir / "first.lv", second = dir / "second.lv";
    expect_json(other.begin(first), first);
    expect_json(other.chunk(Payload::raw(bytes_of("first book"))), nullptr);
    const auto held = temps_in(dir);
    ASSERT_EQ(held.size(), 1u);

    expect_json(begin(second), second);
    EXPECT_EQ(temps_in(dir).size(), 2u);
    expect_json(chunk("second book"), nullptr);
    expect_json(end(), second);
    EXPECT_EQ(temps_in(dir), held);

    expect_json(other.chunk(Payload::raw(bytes_of(", whole"))), nullptr);
    expect_json(other.end(), first);
    EXPECT_EQ(read_file(first), "first book, whole");
    EXPECT_EQ(read_file(second), "second book");
    EXPECT_TRUE(temps_in(dir).empty());
}

}  // namespace
}  // namespace lv::test
