// read_file_range: exact ranges, the short-file and over-limit refusals, and
// the system's text for files that cannot be read.
#include "core/file_range.h"
#include "test_support.h"

namespace lv::test {
namespace {

using ReadFileRange = CommandTest;

TEST_F(ReadFileRange, ServesExactlyTheRangeOrRefusesAShortOne) {
    const std::string path = dir.file("ten", "0123456789");
    hand_out(path);
    struct Case {
        std::uint64_t offset, len;
        std::optional<std::string> bytes;  // nothing: "failed to fill whole buffer"
    };
    const std::vector<Case> cases = {
        {0, 10, "0123456789"}, {2, 3, "234"},     {9, 1, "9"},
        {0, 0, ""},            {10, 0, ""},       {50, 0, ""},
        {10, 1, std::nullopt}, {11, 1, std::nullopt}, {8, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " len " << c.len);
        const Answer a = read(path, c.offset, c.len);
        if (c.bytes) {
            ASSERT_EQ(a.kind, Answer::Kind::Raw) << testing::PrintToString(a);
            EXPECT_EQ(a.bytes, bytes_of(*c.bytes));
        } else {
            expect_error(a, "failed to fill whole buffer");
        }
    }
}

TEST_F(ReadFileRange, EightMiBIsServedAndOneByteMoreIsRefusedBeforeOpening) {
    const std::string path = dir / "big";
    std::string content(kReadLimit, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    write_file(path, content + "tail");
    hand_out(path);

    const Answer served = read(path, 0, 8388608);
    ASSERT_EQ(served.kind, Answer::Kind::Raw) << testing::PrintToString(served);
    EXPECT_TRUE(served.bytes == bytes_of(content));

    expect_error(read(path, 0, 8388609), "запрошено больше 8 MiB за один вызов");
    // Refused before the path is even looked at.
    expect_error(read(dir / "missing", 0, 8388609), "запрошено больше 8 MiB за один вызов");
}

TEST_F(ReadFileRange, FilesThatCannotBeReadAnswerTheSystemText) {
    for (const char* name : {"missing", "", "f"}) hand_out(dir / name);
    expect_error(read(dir / "missing", 0, 0), "No such file or directory (os error 2)");
    expect_error(read(dir.path().string(), 0, 1), "Is a directory (os error 21)");
    write_file(dir / "f", "abc");
    expect_error(read(dir / "f", UINT64_MAX, 1), "Invalid argument (os error 22)");
}

TEST_F(ReadFileRange, ANewBookAppearsUnderItsNameOnlyAtEnd) {
    // The page reads a book it is writing only through the path book_begin
    // answered; until book_end that is the previous book, if any.
    const std::string target = dir / "b.lv";
    expect_json(begin(target), target);
    expect_json(chunk("abc"), nullptr);
    expect_error(read(target, 0, 1), "No such file or directory (os error 2)");
    expect_json(end(), target);
    const Answer a = read(target, 1, 2);
    ASSERT_EQ(a.kind, Answer::Kind::Raw);
    EXPECT_EQ(a.bytes, bytes_of("bc"));
}

}  // namespace
}  // namespace lv::test
