// A render kept for continuing: its state beside its new file, the list of
// kept renders at the next start, continuing one where its state says, and
// every way in which the files no longer match the state.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/kept_render.h"
#include "test_support.h"

namespace lv::test {
namespace {

class KeptRenders : public CommandTest {
public:
    // The state folder lies inside `dir`, so `book_folder` must leave it out to see only the
    // book's side.
    void SetUp() override { folders.state_folder = dir / "state"; }

    // The answer's value is the count of bytes kept so far, e.g. 15 after "HEAD|segment-0|".
    Answer keep(const std::string& page, std::vector<std::string> books = {}) {
        return call("render_keep", Payload::named({{"state", page}, {"books", books}}));
    }
    // The next start's router: what the run that kept a render handed out
    // (its save dialog's target among them) is not handed out there.
    Router next{writer, dialog, folders, tasks, {"lumaveil"}};
    // Runs a command on the next start's router, which shares the fixture's writer, dialog and
    // folders; a command that never calls back yields the failure "<no answer>".
    Answer call_next(const std::string& name, Payload payload = Payload::named(nlohmann::json::object())) {
        std::optional<Answer> got;
        next.dispatch(name, std::move(payload), [&](Answer a) { got = std::move(a); });
        return got ? *got : Answer::fail("<no answer>");
    }
    bool handed_next(const std::string& path) const {
        const auto id = file_id(path);
        // An existing file is looked up by its file id; one that is gone only by its canonical
        // name.
        return id ? next.handed_out().holds(*id) : next.handed_out().names(canonical_path(path));
    }
    nlohmann::json offers() {
        const Answer a = call_next("render_offers");
        EXPECT_EQ(a.kind, Answer::Kind::Json) << ::testing::PrintToString(a);
        return a.value;
    }
    Answer resume(const std::string& id) { return call_next("render_resume", Payload::named({{"id", id}})); }
    Answer drop(const std::string& id) { return call_next("render_drop", Payload::named({{"id", id}})); }

    // A render into `book.lv` that kept two whole stretches and was cut off
    // in the middle of a third; its id.
    std::string cut_off_render() {
        // 5 + 10 bytes are kept at 15, then 10 more at 25; the four bytes "segm" follow unkept, a
        // stretch cut off halfway.
        EXPECT_TRUE(begin(dir / "book.lv").ok());
        chunk("HEAD|segment-0|");
        EXPECT_EQ(keep("{\"seg\":1}").value, 15);
        chunk("segment-1|");
        EXPECT_EQ(keep("{\"seg\":2}").value, 25);
        chunk("segm");
        // With nothing holding the temp file, the render counts as abandoned and is offered; while
        // held it is not, as the live-writer test shows.
        writer.release();  // as a kill leaves it: nothing holds the file any more
        const auto list = offers();
        EXPECT_EQ(list.size(), 1u) << list.dump();
        return list.empty() ? "" : list[0]["id"].get<std::string>();
    }

    std::string temp_of(const std::string& id) { return kept_temp_path(dir.path().string(), id); }
    std::string state_of(const std::string& id) { return kept_state_path(dir.path().string(), id); }
    std::string away() { return dir / "away"; }
    std::vector<std::string> book_folder() {
        auto all = dir.entries();
        std::erase(all, "state");
        return all;
    }
};

TEST_F(KeptRenders, ContinuesFromTheLastKeptStretchAndEndsLikeAnyBook) {
    const std::string id = cut_off_render();
    const auto list = offers();
    EXPECT_EQ(list[0]["state"], "{\"seg\":2}");
    EXPECT_TRUE(list[0]["problem"].is_null());
    EXPECT_EQ(read_file(temp_of(id)), "HEAD|segment-0|segment-1|segm");

    // Resuming cuts the temp file back to the 25 kept bytes and reopens it, answering with the
    // book's path.
    expect_json(resume(id), (dir / "book.lv"));
    // The unfinished stretch is gone; the writing goes on after the last kept one.
    EXPECT_EQ(read_file(temp_of(id)), "HEAD|segment-0|segment-1|");
    EXPECT_TRUE(handed_next(dir / "book.lv"));
    EXPECT_TRUE(offers().empty()) << "held by its writer again";
    chunk("segment-2|");
    // 25 kept plus "segment-2|" (10) gives 35.
    EXPECT_EQ(keep("{\"seg\":3}").value, 35);
    // The patch rewrites the first four bytes, so "HEAD" becomes "head" in the finished book.
    EXPECT_TRUE(patch(0, "head").ok());
    expect_json(end(), dir / "book.lv");
    EXPECT_EQ(read_file(dir / "book.lv"), "head|segment-0|segment-1|segment-2|");
    EXPECT_EQ(book_folder(), std::vector<std::string>{"book.lv"});
    // Ending a resumed book removes its kept state as well as the temp file.
    EXPECT_TRUE(fs::is_empty(dir / "state/renders"));
}

TEST_F(KeptRenders, AbortRefusalAndAnotherBookRemoveTheStateWithTheFile) {
    // "another begin" opens other.lv over the kept render, then aborts that one; in each way,
    // nothing of book.lv's render may remain.
    for (const char* how : {"abort", "another begin", "refusal"}) {
        SCOPED_TRACE(how);
        std::string id;
        if (std::string(how) == "refusal") {
            id = cut_off_render();
            expect_json(drop(id), nullptr);
        } else {
            ASSERT_TRUE(begin(dir / "book.lv").ok());
            chunk("HEAD|");
            ASSERT_TRUE(keep("{}").ok());
            if (std::string(how) != "abort") {
                ASSERT_TRUE(begin(dir / "other.lv").ok());
            }
            abort();
        }
        EXPECT_EQ(book_folder(), std::vector<std::string>{}) << "no new file, state or half-written state";
        EXPECT_TRUE(offers().empty());
    }
}

TEST_F(KeptRenders, FilesThatNoLongerMatchTheStateAreNotContinued) {
    struct Case {
        const char* what;
        std::function<void(KeptRenders&, const std::string& id)> spoil;
        std::string_view problem;
    };
    const std::vector<Case> cases = {
        {"the state edited", [](KeptRenders& t, const std::string& id) {
             std::string s = read_file(t.state_of(id));
             // The page's state is stored as an escaped JSON string, so the pattern carries the
             // backslash; "seg\":2" is 7 characters, replaced one for one.
             s.replace(s.find("seg\\\":2"), 7, "seg\\\":9");
             write_file(t.state_of(id), s);
         }, kKeptDamaged},
        {"the state cut short", [](KeptRenders& t, const std::string& id) {
             const std::string s = read_file(t.state_of(id));
             write_file(t.state_of(id), s.substr(0, s.size() / 2));
         }, kKeptDamaged},
        {"a byte of the last stretch changed", [](KeptRenders& t, const std::string& id) {
             std::string s = read_file(t.temp_of(id));
             // Index 20 falls inside "segment-1|", bytes 15 to 24, the last kept stretch.
             s[20] = 'X';
             write_file(t.temp_of(id), s);
         }, kKeptMismatch},
        {"a byte of the head changed", [](KeptRenders& t, const std::string& id) {
             std::string s = read_file(t.temp_of(id));
             s[1] = 'X';
             write_file(t.temp_of(id), s);
         }, kKeptMismatch},
        {"the new file shorter than the state counts", [](KeptRenders& t, const std::string& id) {
             // 24 bytes: one short of the 25 the state counts.
             EXPECT_EQ(::truncate(t.temp_of(id).c_str(), 24), 0);
         }, kKeptMismatch},
        {"another file in its place", [](KeptRenders& t, const std::string& id) {
             // The same bytes in another file (the old one kept, so that its
             // inode number is not simply taken again).
             const std::string s = read_file(t.temp_of(id));
             // The old file is moved aside, not removed, so the new file cannot reuse its inode
             // and must be told apart by identity alone.
             fs::rename(t.temp_of(id), t.away());
             write_file(t.temp_of(id), s);
         }, kKeptMismatch},
        {"the new file gone", [](KeptRenders& t, const std::string& id) { fs::remove(t.temp_of(id)); }, kKeptGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = cut_off_render();
        c.spoil(*this, id);
        const auto list = offers();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["problem"], std::string(c.problem));
        // A render with a problem is listed, but its book is not handed out.
        EXPECT_FALSE(handed_next(dir / "book.lv"));
        expect_error(resume(id), std::string(c.problem));
        // The failed resume leaves the shared writer with nothing open.
        expect_error(chunk("more"), std::string(kNoBookOpen));
        drop(id);
        fs::remove(dir / "away");
        // Dropping removes the temp file and its state even when they do not match; "away" is
        // removed by hand.
        EXPECT_EQ(book_folder(), std::vector<std::string>{});
    }
}

TEST_F(KeptRenders, ALiveWritersRenderIsNeitherOfferedNorRemoved) {
    ASSERT_TRUE(begin(dir / "book.lv").ok());
    chunk("HEAD|");
    ASSERT_TRUE(keep("{}").ok());
    const auto folder = book_folder();
    ASSERT_EQ(folder.size(), 2u);
    // The kept render's id is read back from its temp file's name.
    const auto id = kept_id_of(folder[1]);
    ASSERT_TRUE(id) << folder[1];
    EXPECT_TRUE(offers().empty());
    drop(*id);
    // While the writer holds it, the render is neither offered nor dropped, and resuming is
    // refused as busy.
    expect_error(resume(*id), std::string(kKeptBusy));
    EXPECT_EQ(book_folder(), folder) << "the new file and its state";
    // Another book begun in the same folder clears killed writers' leftovers,
    // never a kept render, whoever holds it.
    writer.release();
    // A temp-file name with no kept state beside it; beginning another book in the folder removes
    // it but leaves the kept render's temp.
    const std::string stale = dir.file(".lumaveil-0123456789ab.tmp", "left by a killed save");
    BookWriter other;
    ASSERT_TRUE(other.begin(dir / "other.lv").ok());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(temp_of(*id)));
    EXPECT_EQ(offers().size(), 1u);
}

TEST_F(KeptRenders, OnlyBooksHandedOutAreHandedOutAgainAtTheNextStart) {
    const std::string source = dir.file("source.lv", "LUMAVEIL");
    write_file(dir / "args.lv", "LUMAVEIL");
    Router first{writer, dialog, folders, tasks, {"lumaveil", source}};
    std::optional<Answer> got;
    first.dispatch("startup_book", Payload::named(nlohmann::json::object()), [&](Answer a) { got = a; });
    ASSERT_TRUE(begin(dir / "book.lv").ok());
    chunk("HEAD|");
    // Of the books listed, only `source` was handed out by `first`; "args.lv" was not.
    first.dispatch("render_keep", Payload::named({{"state", "{}"}, {"books", {source, dir / "args.lv"}}}),
                   [&](Answer a) { got = a; });
    ASSERT_TRUE(got && got->ok()) << ::testing::PrintToString(*got);
    writer.release();

    EXPECT_FALSE(handed_next(source));
    ASSERT_EQ(offers().size(), 1u);
    // Listing the offers is what hands the kept render's books out again on the next start.
    EXPECT_TRUE(handed_next(source));
    EXPECT_FALSE(handed_next(dir / "args.lv"));
}

TEST_F(KeptRenders, KeepNeedsAnOpenBookAndAPlaceForTheState) {
    expect_error(keep("{}"), std::string(kNoBookOpen));
    ASSERT_TRUE(begin(dir / "book.lv").ok());
    // With no state folder, keeping is refused while a book is open.
    folders.state_folder.reset();
    expect_error(keep("{}"), std::string(kNoKeptFolder));
    expect_json(call_next("render_offers"), nlohmann::json::array());
    expect_error(resume("0123456789ab"), std::string(kKeptGone));
    // Malformed or empty ids answer the same as unknown ones: gone.
    for (const char* id : {"../x", "", "ABC"}) expect_error(resume(id), std::string(kKeptGone));
}

}  // namespace
}  // namespace lv::test
