// What the book plays, as the page reports it to the desktop's player
// controls, and where the book stands by now.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lv {

struct MediaState {
    enum class Status { stopped, paused, playing };
    Status status = Status::stopped;
    std::string title;                     // the chapter's
    std::string album;                     // the book's name
    std::optional<std::int64_t> length_us;  // unknown until the chapter's metadata is read
    std::int64_t position_us = 0;          // where the chapter stood when the page reported
    double rate = 1.0;                     // the reading rate
    std::uint64_t track = 0;               // changes with every chapter load
    double min_rate = 1.0, max_rate = 1.0;  // the reading rates the page offers
    bool can_next = false, can_previous = false, can_play = false, can_seek = false;
    bool seeked = false;                   // the position jumped (a seek), not just ran on
    // When the page took the position (the wall clock, ms since 1970): a
    // report can wait in the host's event loop for a while.
    std::optional<std::int64_t> taken_ms;
};

// Reads the page's report (JSON text). Fields that are missing or of the
// wrong kind keep their defaults, so a bad report shows a stopped player
// rather than failing; nothing when the text is not a JSON object.
std::optional<MediaState> parse_media_state(std::string_view json);

// The chapter's position `since` the page took it: it runs on at the reading
// rate while playing, never before 0 or past the chapter's end.
std::int64_t position_now(const MediaState& state, std::chrono::system_clock::duration since);

// When the page took the report's position: its own time when that is
// plausible (within a minute of `received`), else `received`.
std::chrono::system_clock::time_point taken_at(const MediaState& state, std::chrono::system_clock::time_point received);

std::string_view status_name(MediaState::Status status);

}  // namespace lv
