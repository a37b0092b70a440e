// The page's report of what the book plays, and the position the desktop is
// told between reports.
#include "core/media_state.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using namespace std::chrono_literals;
using Status = MediaState::Status;

TEST(MediaState, ReadsAFullReport) {
    const auto s = parse_media_state(R"({"status":"Playing","title":"Глава 2","album":"Книга","length":20.5,
        "position":3.25,"rate":1.5,"minRate":0.75,"maxRate":2,"track":7,"canNext":true,"canPrevious":true,"canPlay":true,"canSeek":true,
        "seeked":true,"at":1765000000123})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, Status::playing);
    EXPECT_EQ(s->title, "Глава 2");
    EXPECT_EQ(s->album, "Книга");
    EXPECT_EQ(s->length_us, 20'500'000);
    EXPECT_EQ(s->position_us, 3'250'000);
    EXPECT_DOUBLE_EQ(s->rate, 1.5);
    EXPECT_DOUBLE_EQ(s->min_rate, 0.75);
    EXPECT_DOUBLE_EQ(s->max_rate, 2.0);
    EXPECT_EQ(s->track, 7u);
    EXPECT_TRUE(s->can_next && s->can_previous && s->can_play && s->can_seek && s->seeked);
    // taken_ms keeps the page's "at" number unchanged, with no unit conversion.
    EXPECT_EQ(s->taken_ms, 1765000000123);
}

// taken_at prefers the page's own time only when it lies close to the time of receipt: 900 ms
// earlier is accepted, but an hour off in either direction falls back to the received time.
TEST(MediaState, TakenAtThePagesTimeOnlyWhenThatIsPlausible) {
    using std::chrono::system_clock;
    const system_clock::time_point received{std::chrono::milliseconds(1'765'000'000'000)};
    MediaState s;
    EXPECT_EQ(taken_at(s, received), received) << "no time of its own";
    s.taken_ms = 1'765'000'000'000 - 900;
    EXPECT_EQ(taken_at(s, received), received - 900ms) << "a report that waited in the event loop";
    s.taken_ms = 1'765'000'000'000 - 3'600'000;
    EXPECT_EQ(taken_at(s, received), received) << "an hour off: a clock that jumped";
    s.taken_ms = 1'765'000'000'000 + 3'600'000;
    // A page clock an hour ahead is refused the same way as one an hour behind.
    EXPECT_EQ(taken_at(s, received), received);
}

TEST(MediaState, BadFieldsKeepTheirDefaultsAndBadTextGivesNothing) {
    struct Case {
        const char* json;
        Status status;
        std::optional<std::int64_t> length;
        double rate;
    };
    // Status names match exactly, so "playing" in lower case stays stopped. A rate of 0 or below
    // falls back to 1.0. A length that is null, negative, a string or as large as 1e300 stays
    // unknown. Fields of the wrong JSON type keep their defaults instead of making the whole
    // report fail.
    const Case cases[] = {
        {R"({})", Status::stopped, std::nullopt, 1.0},
        {R"({"status":"Paused","length":null,"rate":0})", Status::paused, std::nullopt, 1.0},
        {R"({"status":"playing","length":-1,"rate":-2})", Status::stopped, std::nullopt, 1.0},
        {R"({"status":3,"length":"20","rate":"2","title":5,"track":-1,"canNext":1})", Status::stopped,
         std::nullopt, 1.0},
        {R"({"length":1e300,"rate":2})", Status::stopped, std::nullopt, 2.0},
    };
    for (const Case& c : cases) {
        const auto s = parse_media_state(c.json);
        ASSERT_TRUE(s) << c.json;
        EXPECT_EQ(s->status, c.status) << c.json;
        EXPECT_EQ(s->length_us, c.length) << c.json;
        EXPECT_DOUBLE_EQ(s->rate, c.rate) << c.json;
        EXPECT_EQ(s->title, "") << c.json;
        EXPECT_EQ(s->track, 0u) << c.json;
        EXPECT_FALSE(s->can_next) << c.json;
    }
    // Only a JSON object is a report: empty text, an array, a bare string, cut-off text and null
    // all give nothing.
    for (const char* bad : {"", "[1]", "\"Playing\"", "{\"status\":", "null"}) {
        EXPECT_FALSE(parse_media_state(bad)) << bad;
    }
}

// position_now adds elapsed time times the rate, and only while playing. From 10 s at rate 1.5,
// one second gives 11.5 s. Five seconds would give 17.5 s, which is held at the 12 s length.
TEST(MediaState, PositionRunsOnAtTheRateOnlyWhilePlayingAndStaysInTheChapter) {
    MediaState s;
    s.position_us = 10'000'000;
    s.length_us = 12'000'000;
    s.rate = 1.5;
    s.status = Status::playing;
    EXPECT_EQ(position_now(s, 1s), 11'500'000);
    EXPECT_EQ(position_now(s, 0s), 10'000'000);
    EXPECT_EQ(position_now(s, 5s), 12'000'000) << "never past the end";
    s.status = Status::paused;
    EXPECT_EQ(position_now(s, 5s), 10'000'000);
    s.status = Status::playing;
    s.length_us.reset();
    // With no length, 10 s plus 2 s at rate 1.5 runs freely to 13 s.
    EXPECT_EQ(position_now(s, 2s), 13'000'000) << "an unknown length bounds nothing";
}

}  // namespace
}  // namespace lv
