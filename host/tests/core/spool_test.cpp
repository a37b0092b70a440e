// The live recording's spool: named by the host under its data folder, the
// video and the item copies appended in order, flushed every few seconds,
// listed at the next start, read back and copied into a book by id, removed;
// a spool that cannot be read is reported and kept.
#include <sys/stat.h>

#include <chrono>

#include "core/file_range.h"
#include "core/spool.h"
#include "test_support.h"

namespace lv::test {
namespace {

using nlohmann::json;

class SpoolTest : public CommandTest {
protected:
    void SetUp() override { folders.data_folder = dir / "data"; }

    std::string spool_folder() const { return dir / "data/spool"; }
    std::string begin_spool(const std::string& meta = R"({"book":"x"})") {
        Answer a = call("spool_begin", Payload::named({{"meta", meta}}));
        EXPECT_EQ(a.kind, Answer::Kind::Json) << ::testing::PrintToString(a);
        return a.value.is_string() ? a.value.get<std::string>() : "";
    }
    Answer append(std::string_view bytes) { return call("spool_append", Payload::raw(bytes_of(bytes))); }
    Answer keep(std::string_view bytes) { return call("spool_keep", Payload::raw(bytes_of(bytes))); }
    json list() {
        Answer a = call("spool_list");
        EXPECT_EQ(a.kind, Answer::Kind::Json) << ::testing::PrintToString(a);
        return a.value;
    }
    Answer read_spool(const std::string& id, std::uint64_t offset, std::uint64_t len) {
        return call("spool_read", Payload::named({{"id", id}, {"offset", offset}, {"len", len}}));
    }
    Answer copy(const std::string& id, const std::string& part, std::uint64_t offset, std::uint64_t len) {
        return call("spool_copy", Payload::named({{"id", id}, {"part", part}, {"offset", offset}, {"len", len}}));
    }
};

TEST_F(SpoolTest, TheHostNamesEachRecordingAndKeepsItsDescription) {
    const std::string a = begin_spool(R"({"book":"Книга"})");
    const std::string b = begin_spool();
    EXPECT_TRUE(is_spool_id(a)) << a;
    EXPECT_NE(a, b);
    // Named by when it was made, so the names sort in that order.
    EXPECT_LE(a.substr(0, 23), b.substr(0, 23));
    const std::string folder = spool_folder() + "/" + a;
    EXPECT_EQ(read_file(folder + "/meta.json"), R"({"book":"Книга"})");
    EXPECT_EQ(mode_of(folder) & 0077, 0u) << "the recording is the user's alone";
    // A second begin closed the first, which stays on disk; the second is
    // this host's open one until the page starts anew and lists them.
    const json found = list();
    ASSERT_EQ(found.size(), 2u) << found.dump();
    const json& first = found[0]["id"] == a ? found[0] : found[1];
    EXPECT_EQ(first["id"], a);
    EXPECT_EQ(first["path"], folder);
    EXPECT_EQ(first["meta"], R"({"book":"Книга"})");
    EXPECT_EQ(first["size"], 0);
}

TEST_F(SpoolTest, PiecesAreAppendedInOrderAndReadBackAndCopiedByIdOnly) {
    const std::string id = begin_spool();
    for (std::string_view piece : {"EBML", "-cluster1", "-cluster2"}) expect_json(append(piece), nullptr);
    expect_json(keep("chapter"), nullptr);
    expect_json(append(""), nullptr);
    expect_json(keep("+music"), nullptr);
    expect_json(call("spool_close"), nullptr);

    const json found = list();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["size"], 22);
    EXPECT_EQ(found[0]["items"], 13);
    const Answer got = read_spool(id, 4, 9);
    ASSERT_EQ(got.kind, Answer::Kind::Raw);
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), "-cluster1");
    expect_error(read_spool(id, 20, 3), std::string(kShortFile));
    expect_error(read_spool(id, 0, kReadLimit + 1), std::string(kOverReadLimit));

    // Into the open book, straight from the host's own files.
    const std::string target = dir / "book.lv";
    ASSERT_TRUE(begin(target).ok());
    expect_json(chunk("HEAD|"), nullptr);
    expect_json(copy(id, "video", 0, 22), nullptr);
    expect_json(copy(id, "items", 7, 6), nullptr);
    expect_error(copy(id, "meta.json", 0, 1), std::string(kBadSpoolPart) + "meta.json");
    expect_json(end(), target);
    EXPECT_EQ(read_file(target), "HEAD|EBML-cluster1-cluster2+music");
}

TEST_F(SpoolTest, WhatThePageSendsNeverNamesAFileOutsideTheSpool) {
    const std::string outside = dir.file("secret", "not yours");
    begin_spool();
    call("spool_close");
    ASSERT_TRUE(begin(dir / "book.lv").ok());
    for (const std::string& id : std::vector<std::string>{"../../secret", "rec-", "rec-../../x", outside, "rec-20260101-000000-aaaaaa"}) {
        SCOPED_TRACE(id);
        expect_error(read_spool(id, 0, 1), std::string(kNoSuchSpool) + id);
        expect_error(copy(id, "video", 0, 1), std::string(kNoSuchSpool) + id);
        expect_error(call("spool_remove", Payload::named({{"id", id}})), std::string(kNoSuchSpool) + id);
    }
    EXPECT_EQ(read_file(outside), "not yours");
}

TEST_F(SpoolTest, CommandsRefuseWhatTheyCannotDo) {
    expect_error(append("x"), std::string(kNoSpoolOpen));
    expect_error(keep("x"), std::string(kNoSpoolOpen));
    expect_json(call("spool_close"), nullptr);
    begin_spool();
    expect_error(call("spool_append", Payload::named({{"data", "x"}})), std::string(kExpectedBytes));
    expect_error(call("spool_begin", Payload::named(json::object())),
                 "invalid args `meta` for command `spool_begin`: missing required key");
    // Without a data folder there is nowhere to record to, and nothing to find.
    folders.data_folder.reset();
    expect_error(call("spool_begin", Payload::named({{"meta", "{}"}})), std::string(kNoSpoolFolder));
    expect_json(call("spool_list"), json::array());
}

TEST_F(SpoolTest, RemovalTakesTheWholeRecordingAway) {
    const std::string kept = begin_spool();
    const std::string gone = begin_spool();
    append("video");
    keep("items");
    expect_json(call("spool_remove", Payload::named({{"id", gone}})), nullptr);
    const json found = list();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["id"], kept);
    EXPECT_FALSE(fs::exists(spool_folder() + "/" + gone));
    // The open recording is gone: appending to it now fails.
    expect_error(append("more"), std::string(kNoSpoolOpen));
    expect_error(read_spool(gone, 0, 1), std::string(kNoSuchSpool) + gone);
}

TEST_F(SpoolTest, ASpoolThatCannotBeReadIsReportedAndKept) {
    const std::string no_meta = begin_spool();
    const std::string no_video = begin_spool();
    const std::string fine = begin_spool();
    call("spool_close");
    fs::remove(spool_folder() + "/" + no_meta + "/meta.json");
    fs::remove(spool_folder() + "/" + no_video + "/video");
    // Not ours: neither listed nor touched.
    fs::create_directories(spool_folder() + "/notes");

    json by_id;
    for (const json& e : list()) by_id[e["id"].get<std::string>()] = e;
    ASSERT_EQ(by_id.size(), 3u) << by_id.dump();
    EXPECT_EQ(by_id[no_meta]["error"], "No such file or directory (os error 2)");
    EXPECT_FALSE(by_id[no_meta].contains("meta"));
    EXPECT_EQ(by_id[no_video]["error"], "No such file or directory (os error 2)");
    EXPECT_FALSE(by_id[fine].contains("error"));
    EXPECT_EQ(by_id[fine]["meta"], R"({"book":"x"})");
    // Listing is no clean-up.
    EXPECT_TRUE(fs::exists(spool_folder() + "/" + no_meta));
    EXPECT_TRUE(fs::exists(spool_folder() + "/" + no_video));
    EXPECT_TRUE(fs::exists(spool_folder() + "/notes"));
}

TEST_F(SpoolTest, ARecordingAnotherRunningWriterHoldsIsNotListed) {
    // Another instance of the application, with its own spool open.
    Spool other(folders);
    const Answer theirs = other.begin("{}");
    ASSERT_TRUE(theirs.ok());
    const std::string mine = begin_spool();
    call("spool_close");
    json found = list();
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(found[0]["id"], mine);
    // Once that writer is gone (closed, or killed) its recording is found.
    other.close();
    found = list();
    ASSERT_EQ(found.size(), 2u) << found.dump();
}

TEST(SpoolFlush, FallsDueEveryFewSecondsOfAppending) {
    TempDir dir;
    FixedFolders folders;
    folders.data_folder = dir / "data";
    auto now = std::chrono::steady_clock::time_point{};
    Spool spool(folders, [&] { return now; });
    ASSERT_TRUE(spool.begin("{}").ok());
    const Payload piece = Payload::raw(bytes_of("piece"));
    // Seconds after the start at which pieces come, and whether a flush falls due.
    const std::pair<double, bool> cases[] = {{0.5, false}, {2.9, false}, {3.0, true}, {4.0, false},
                                             {5.9, false}, {6.1, true},  {20.0, true}, {20.1, false}};
    for (const auto& [at, due] : cases) {
        now = std::chrono::steady_clock::time_point{} +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(at));
        bool flush_due = !due;
        ASSERT_TRUE(spool.append("video", piece, flush_due).ok());
        EXPECT_EQ(flush_due, due) << "at " << at << " s";
    }
    EXPECT_EQ(spool.flushes(), 0) << "the caller runs the flush";
    EXPECT_TRUE(spool.flush().ok());
    EXPECT_EQ(spool.flushes(), 1);
}

}  // namespace
}  // namespace lv::test
