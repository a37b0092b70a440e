// The router: which names it takes, and the argument errors that stop a
// command before its body runs.
#include "test_support.h"

#include <cctype>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include <set>
#include <string_view>

namespace lv::test {
namespace {

using RouterTest = CommandTest;

// router_commands is the table of names. A duplicate would shrink the set, so equal sizes prove
// every name is unique. Every name, sent with empty named arguments, is taken and answered exactly
// once, even when that answer is an argument error.
TEST_F(RouterTest, EveryNameInTheTableIsTakenAndAnsweredOnce) {
    const auto& names = router_commands();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size())
        << "a name listed twice hides its second entry";
    for (const std::string_view name : names) {
        int replies = 0;
        EXPECT_TRUE(router.dispatch(std::string(name), Payload::named({}), [&](Answer) { ++replies; })) << name;
        EXPECT_EQ(replies, 1) << name;
    }
}

TEST_F(RouterTest, NamesOutsideTheTableAreLeftToTheShell) {
    std::vector<std::string> names = {"xyz", "", "book"};
    for (const std::string_view name : router_commands()) {
        // Near misses: cut short, one more character, another case.
        names.emplace_back(name.substr(0, name.size() - 1));
        names.push_back(std::string(name) + " ");
        std::string upper(name);
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        names.push_back(upper);
    }
    for (const std::string& name : names) {
        bool replied = false;
        // A name outside the table returns false and never calls the reply, which leaves the name
        // to the shell.
        EXPECT_FALSE(router.dispatch(name, Payload::named({}), [&](Answer) { replied = true; })) << name;
        EXPECT_FALSE(replied) << name;
    }
    EXPECT_EQ(unknown_command_error("book_chunk_nope"), "command book_chunk_nope not found");
}

// Each error names the first bad key in a fixed order, name before path and offset before data;
// the second case, which has a path but no name, still reports name. book_begin's path may be null
// but read_file_range's may not. The value 18446744073709551616.0 is 2^64, one more than the
// largest unsigned 64-bit integer, and it is printed as 1.8446744073709552e+19.
TEST_F(RouterTest, BadArgumentsAreRefusedBeforeTheCommandRuns) {
    const std::string path = dir / "x.lv";
    struct Case {
        const char* command;
        Payload payload;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"book_begin", Payload::named({}),
         "invalid args `name` for command `book_begin`: missing required key"},
        {"book_begin", Payload::named({{"path", path}}),
         "invalid args `name` for command `book_begin`: missing required key"},
        {"book_begin", Payload::named({{"name", nullptr}, {"path", path}}),
         "invalid args `name` for command `book_begin`: expected a string, got null"},
        {"book_begin", Payload::named({{"name", 5}, {"path", path}}),
         "invalid args `name` for command `book_begin`: expected a string, got 5"},
        {"book_begin", Payload::named({{"name", "x"}, {"path", 7}}),
         "invalid args `path` for command `book_begin`: expected a string or null, got 7"},
        {"book_begin", Payload::raw(bytes_of("x")),
         "invalid args `name` for command `book_begin`: expected named arguments, got a raw byte body"},
        {"book_patch", Payload::named({{"data", {1}}}),
         "invalid args `offset` for command `book_patch`: missing required key"},
        {"book_patch", Payload::named({{"offset", -1}, {"data", {1}}}),
         "invalid args `offset` for command `book_patch`: expected an unsigned 64-bit integer, got -1"},
        {"book_patch", Payload::named({{"offset", 1.5}, {"data", {1}}}),
         "invalid args `offset` for command `book_patch`: expected an unsigned 64-bit integer, got 1.5"},
        {"book_patch", Payload::named({{"offset", 18446744073709551616.0}, {"data", {1}}}),
         "invalid args `offset` for command `book_patch`: expected an unsigned 64-bit integer, got "
         "1.8446744073709552e+19"},
        {"book_patch", Payload::named({{"offset", "3"}, {"data", {1}}}),
         "invalid args `offset` for command `book_patch`: expected an unsigned 64-bit integer, got a string"},
        {"book_patch", Payload::named({{"offset", 0}}),
         "invalid args `data` for command `book_patch`: missing required key"},
        {"book_patch", Payload::named({{"offset", 0}, {"data", "abc"}}),
         "invalid args `data` for command `book_patch`: expected an array of integers 0 to 255, got a string"},
        {"book_patch", Payload::named({{"offset", 0}, {"data", {0, 255, 256}}}),
         "invalid args `data` for command `book_patch`: expected an array of integers 0 to 255, got 256 at index 2"},
        {"book_patch", Payload::named({{"offset", 0}, {"data", {1, -1}}}),
         "invalid args `data` for command `book_patch`: expected an array of integers 0 to 255, got -1 at index 1"},
        {"book_patch", Payload::named({{"offset", 0}, {"data", {0.5}}}),
         "invalid args `data` for command `book_patch`: expected an array of integers 0 to 255, got 0.5 at index 0"},
        {"read_file_range", Payload::named({{"offset", 0}, {"len", 0}}),
         "invalid args `path` for command `read_file_range`: missing required key"},
        {"read_file_range", Payload::named({{"path", 1}, {"offset", 0}, {"len", 0}}),
         "invalid args `path` for command `read_file_range`: expected a string, got 1"},
        {"read_file_range", Payload::named({{"path", path}, {"len", 0}}),
         "invalid args `offset` for command `read_file_range`: missing required key"},
        {"read_file_range", Payload::named({{"path", path}, {"offset", 0}, {"len", true}}),
         "invalid args `len` for command `read_file_range`: expected an unsigned 64-bit integer, got true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        expect_error(call(c.command, c.payload), c.error);
        // A refused command has no side effects: no save dialog is requested, no book is left open
        // and no file is created.
        EXPECT_TRUE(dialog.requests.empty());
        EXPECT_FALSE(writer.open_target());
        EXPECT_TRUE(dir.entries().empty());
    }
}

// An offset of 2.0 counts as the integer 2. Patching bytes 65 and 66 ('A' and 'B') at offset 2 of
// an empty book leaves bytes 0 and 1 as zeros, which gives "\0\0AB".
TEST_F(RouterTest, AWholeNumberWrittenAsAFloatIsAccepted) {
    const std::string path = dir / "b.lv";
    expect_json(begin(path), path);
    expect_json(call("book_patch", Payload::named({{"offset", 2.0}, {"data", {65, 66}}})), nullptr);
    expect_json(end(), path);
    EXPECT_EQ(read_file(path), std::string("\0\0AB", 4));
}

// Holds every task until the test runs it: spawned ones in reverse order of
// arrival (threads beside each other may run in any order), queued ones in
// order.
class HeldTasks : public TaskRunner {
public:
    void spawn(std::function<void()> task) override { spawned.push_back(std::move(task)); }
    void queue(std::function<void()> task) override { queued.push_back(std::move(task)); }
    // Running a task may spawn or queue more tasks, so run_all repeats until both lists are empty.
    // std::exchange takes the current batch, so tasks added during a round wait for the next one.
    void run_all() {
        while (!spawned.empty() || !queued.empty()) {
            auto now = std::exchange(spawned, {});
            for (auto it = now.rbegin(); it != now.rend(); ++it) (*it)();
            for (auto& task : std::exchange(queued, {})) task();
        }
    }
    std::vector<std::function<void()>> spawned, queued;
};

// Nothing that touches a file is done on the calling thread (the window's),
// and the writes of the open book keep the order they came in, whatever
// order their threads would run in.
TEST_F(RouterTest, FileCommandsRunOffTheCallerAndTheBooksWritesKeepTheirOrder) {
    HeldTasks held;
    // With HeldTasks as the runner, no command's work happens until run_all is called.
    Router r{writer, dialog, folders, held, {"lumaveil"}};
    const std::string path = dir / "ordered.lv";
    // The path is registered as handed out, as hand_out does in the other tests, so the
    // read_file_range call below may open it.
    r.handed_out().add(path);
    std::vector<std::pair<std::string, std::optional<Answer>>> calls;
    // Each reply lambda keeps a reference to its slot. Reserving 16 places for the seven calls
    // stops emplace_back from reallocating and leaving those references dangling.
    calls.reserve(16);
    auto send = [&](const std::string& name, Payload payload) {
        auto& slot = calls.emplace_back(name, std::nullopt);
        ASSERT_TRUE(r.dispatch(name, std::move(payload), [&slot](Answer a) { slot.second = std::move(a); }));
        EXPECT_FALSE(slot.second) << name << " was answered on the caller's thread";
    };
    send("book_begin", Payload::named({{"name", "x"}, {"path", path}}));
    // book_begin is run on its own first, so the book is open before any chunk is sent.
    held.run_all();
    send("book_chunk", Payload::raw(bytes_of("ab")));
    send("book_chunk", Payload::raw(bytes_of("cd")));
    send("read_file_range", Payload::named({{"path", path}, {"offset", 0}, {"len", 1}}));
    send("book_patch", Payload::named({{"offset", 1}, {"data", bytes_of("X")}}));
    send("book_chunk", Payload::raw(bytes_of("ef")));
    send("book_end", Payload::named({}));
    held.run_all();
    // Every call must have been answered. The read_file_range answer is only checked for being
    // present; its content is not compared.
    for (const auto& [name, answer] : calls) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(answer);
        if (name == "book_end" || name == "book_begin") {
            expect_json(*answer, path);
        } else if (name == "book_chunk" || name == "book_patch") {
            expect_json(*answer, nullptr);
        }
    }
    // "ab" and "cd" give "abcd", and the patch at offset 1 turns it into "aXcd". Then "ef" gives
    // "aXcdef", so the writes landed in the order sent even though spawned tasks ran in reverse.
    EXPECT_EQ(read_file(path), "aXcdef");
}

}  // namespace
}  // namespace lv::test
