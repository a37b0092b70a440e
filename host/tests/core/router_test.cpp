// The router: which names it takes, and the argument errors that stop a
// command before its body runs.
#include "test_support.h"

namespace lv::test {
namespace {

using RouterTest = CommandTest;

TEST_F(RouterTest, NamesOutsideTheSevenAreLeftToTheShell) {
    for (const char* name : {"xyz", "Book_End", "book_end ", "", "book"}) {
        bool replied = false;
        EXPECT_FALSE(router.dispatch(name, Payload::named({}), [&](Answer) { replied = true; })) << name;
        EXPECT_FALSE(replied) << name;
    }
    EXPECT_EQ(not_found_error("xyz"), "command xyz not found");
}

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
        EXPECT_TRUE(dialog.requests.empty());
        EXPECT_FALSE(writer.open_target());
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST_F(RouterTest, AWholeNumberWrittenAsAFloatIsAccepted) {
    const std::string path = dir / "b.lv";
    expect_json(begin(path), path);
    expect_json(call("book_patch", Payload::named({{"offset", 2.0}, {"data", {65, 66}}})), nullptr);
    expect_json(end(), path);
    EXPECT_EQ(read_file(path), std::string("\0\0AB", 4));
}

}  // namespace
}  // namespace lv::test
