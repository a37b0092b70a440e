// book_begin's way to its target: the path given, or the save dialog, which
// runs on a task while the other commands go on being answered.
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "core/task_runner.h"
#include "test_support.h"

namespace lv::test {
namespace {

using BookBegin = CommandTest;

// When a path is given, no dialog request is made. An end with no chunks written leaves the
// existing file empty.
TEST_F(BookBegin, WithAPathAnswersItWithoutAskingAndEmptiesTheBookAtEnd) {
    const std::string target = dir.file("existing.lv", "previous contents");
    expect_json(begin(target), target);
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_EQ(writer.open_target(), target);
    expect_json(end(), target);
    EXPECT_EQ(read_file(target), "");
}

TEST_F(BookBegin, AskTheDialogWhenPathIsAbsentOrNull) {
    const std::string chosen = dir / "chosen";  // taken as chosen: no extension added
    dialog.answer = chosen;
    for (const nlohmann::json& args :
         {nlohmann::json{{"name", "x"}}, nlohmann::json{{"name", "x"}, {"path", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        expect_json(call("book_begin", Payload::named(args)), chosen);
        EXPECT_EQ(writer.open_target(), chosen);
        // Each round is aborted, so the next one starts with no book open.
        expect_json(abort(), nullptr);
    }
    // Each of the two calls asked the dialog exactly once.
    EXPECT_EQ(dialog.requests.size(), 2u);
}

TEST_F(BookBegin, TheDialogIsAskedWithTheSuggestedNameTheBookFilterAndTheDesktop) {
    struct Case {
        std::optional<std::string> desktop;
    };
    // Whatever the folders report for the Desktop, including nothing, is passed through unchanged
    // as the dialog's start folder.
    for (const Case& c : {Case{"/home/reader/Desktop"}, Case{std::nullopt}}) {
        SCOPED_TRACE(c.desktop.value_or("no desktop"));
        dialog.requests.clear();
        folders.desktop_folder = c.desktop;
        // The test expects the percent-encoded slash and colon in the name to each become an
        // underscore, with ".lv" added.
        call("book_begin", Payload::named({{"name", "a%2Fb%3Ac"}}));
        ASSERT_EQ(dialog.requests.size(), 1u);
        const SaveDialogRequest& r = dialog.requests[0];
        EXPECT_EQ(r.suggested_name, "a_b_c.lv");
        EXPECT_EQ(r.filter_name, "Аудиокнига Lumaveil");
        EXPECT_EQ(r.filter_extension, "lv");
        EXPECT_EQ(r.start_folder, c.desktop);
    }
}

TEST_F(BookBegin, ACancelledDialogAnswersCancelledAndKeepsTheOpenBook) {
    const std::string open_book = dir / "open.lv";
    expect_json(begin(open_book), open_book);
    const auto before = dir.entries();
    // A nullopt answer from the dialog stands for the user cancelling.
    dialog.answer = std::nullopt;
    expect_error(call("book_begin", Payload::named({{"name", "x"}})), "Сохранение отменено");
    EXPECT_EQ(writer.open_target(), open_book);
    // Cancelling creates no file in the folder.
    EXPECT_EQ(dir.entries(), before);
}

TEST_F(BookBegin, ADialogAnswerThatIsNoPathIsAnsweredWithTheDialogsText) {
    struct NoPathDialog : SaveDialog {
        std::optional<std::string> save_file(const SaveDialogRequest&) override {
            throw std::runtime_error("the chosen file is not on a local disk");
        }
    } no_path;
    // A router built on the throwing dialog; the fixture's writer, folders and tasks are reused.
    Router r(writer, no_path, folders, tasks, {"lumaveil"});
    std::optional<Answer> got;
    r.dispatch("book_begin", Payload::named({{"name", "x"}}), [&](Answer a) { got = a; });
    // The fixture's task runner answers before dispatch returns, so the answer is checked at once.
    ASSERT_TRUE(got);
    expect_error(*got, "the chosen file is not on a local disk");
    // The dialog's failure leaves no book open.
    EXPECT_FALSE(writer.open_target());
}

// While the dialog is open on a task thread, the other commands are answered
// (from threads of their own, never the caller's), and the open book stays
// writable: the writer is not locked while the user chooses.
TEST(BookBeginConcurrency, OtherCommandsAreAnsweredWhileTheDialogIsOpen) {
    TempDir dir;
    struct BlockingDialog : SaveDialog {
        // entered tells the test that the dialog is showing. release lets save_file return its
        // answer.
        std::latch entered{1};
        std::latch release{1};
        std::string answer;
        std::optional<std::string> save_file(const SaveDialogRequest&) override {
            entered.count_down();
            release.wait();
            return answer;
        }
    } dialog;
    dialog.answer = dir / "chosen.lv";
    FixedFolders folders;
    // A real thread runner is used, so the dialog blocks a separate thread.
    ThreadTaskRunner tasks;
    BookWriter writer;
    Router router(writer, dialog, folders, tasks, {"lumaveil"});

    auto call_async = [&](const std::string& name, Payload payload) {
        // The promise is shared because the callback outlives this lambda. It records the thread
        // the answer came from.
        auto done = std::make_shared<std::promise<std::pair<Answer, std::thread::id>>>();
        auto future = done->get_future();
        EXPECT_TRUE(router.dispatch(name, std::move(payload), [done](Answer a) {
            done->set_value({std::move(a), std::this_thread::get_id()});
        }));
        return future;
    };
    // Released however the test ends, or the runner would wait for it for ever.
    struct Release {
        BlockingDialog& d;
        ~Release() { d.release.count_down(); }
    };
    // This is set only once the dialog is pending, and reset at the end to release it early.
    std::optional<Release> release_at_end;
    auto call_now = [&](const std::string& name, Payload payload) {
        auto f = call_async(name, std::move(payload));
        // A command stuck behind the dialog fails after ten seconds instead of hanging the test.
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << name << " waited for the dialog";
            return Answer::fail("<no answer>");
        }
        auto [answer, thread] = f.get();
        // startup_book only answers a text it holds.
        if (name != "startup_book") {
            EXPECT_NE(thread, std::this_thread::get_id()) << name << " ran on the caller's thread";
        }
        return answer;
    };

    const std::string first = dir / "first.lv";
    // Begin with a path is accepted only for a path already handed out.
    router.handed_out().add(first);
    auto opened = call_async("book_begin", Payload::named({{"name", "f"}, {"path", first}}));
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [first_answer, first_thread] = opened.get();
    expect_json(first_answer, first);
    EXPECT_NE(first_thread, std::this_thread::get_id());

    auto asked = call_async("book_begin", Payload::named({{"name", "second"}}));
    release_at_end.emplace(dialog);
    // The commands below run only after the dialog is known to be open.
    dialog.entered.wait();
    write_file(dir / "source", "sources");
    router.handed_out().add(dir / "source");
    const Answer read = call_now("read_file_range",
                                 Payload::named({{"path", dir / "source"}, {"offset", 1}, {"len", 3}}));
    ASSERT_EQ(read.kind, Answer::Kind::Raw) << testing::PrintToString(read);
    EXPECT_EQ(read.bytes, bytes_of("our"));
    // The first book is still open and takes a chunk while the dialog waits.
    expect_json(call_now("book_chunk", Payload::raw(bytes_of("into first"))), nullptr);
    expect_json(call_now("startup_book", Payload::named({})), nullptr);
    // None of the commands above released the pending begin.
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Destroying the Release counts the latch down, and the dialog returns its answer.
    release_at_end.reset();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    expect_json(asked.get().first, dir / "chosen.lv");
    EXPECT_EQ(writer.open_target(), dir / "chosen.lv");
    // The second begin replaced the first write, so end names the chosen file.
    expect_json(call_now("book_end", Payload::named({})), dir / "chosen.lv");
    // The first write was dropped unfinished: it never reached its name.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"chosen.lv", "source"}));
}

}  // namespace
}  // namespace lv::test
