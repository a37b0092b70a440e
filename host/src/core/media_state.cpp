/*
 * Turns the page's JSON player report into a MediaState and projects the reported position forward
 * in time. Any field that is missing, mistyped or out of range keeps its default.
 * parse_media_state runs first; taken_at then picks the moment the position belongs to, and
 * position_now advances it by the time elapsed since that moment.
 */
#include "core/media_state.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace lv {
namespace {

using json = nlohmann::json;

// Only bool and string targets are handled, and a JSON value of the wrong kind leaves out
// unchanged.
template <class T>
void read(const json& j, const char* key, T& out) {
    const auto it = j.find(key);
    if (it == j.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) out = it->get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string()) out = it->get<std::string>();
    }
}

// Seconds as the page has them, in microseconds; nothing for what is no
// finite, non-negative number.
std::optional<std::int64_t> micros(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    const double s = it->get<double>();
    // The 1e12-second cap keeps s * 1e6 at or below 1e18, within int64; 1.5 seconds gives 1500000.
    if (!std::isfinite(s) || s < 0 || s > 1e12) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(s * 1e6));
}

}  // namespace

std::optional<MediaState> parse_media_state(std::string_view text) {
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    MediaState s;
    std::string status;
    read(j, "status", status);
    if (status == "Playing") s.status = MediaState::Status::playing;
    else if (status == "Paused") s.status = MediaState::Status::paused;
    read(j, "title", s.title);
    read(j, "album", s.album);
    s.length_us = micros(j, "length");
    // A missing or invalid position counts as the chapter's start.
    s.position_us = micros(j, "position").value_or(0);
    for (auto [key, out] : {std::pair{"rate", &s.rate}, {"minRate", &s.min_rate}, {"maxRate", &s.max_rate}}) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number()) continue;
        const double r = it->get<double>();
        // Rates must lie strictly between 0 and 1000; anything else keeps the 1.0 default.
        if (std::isfinite(r) && r > 0 && r < 1000) *out = r;
    }
    // Only non-negative integers count; a negative or fractional track leaves 0.
    if (const auto it = j.find("track"); it != j.end() && it->is_number_unsigned()) s.track = it->get<std::uint64_t>();
    read(j, "canNext", s.can_next);
    read(j, "canPrevious", s.can_previous);
    read(j, "canPlay", s.can_play);
    read(j, "canSeek", s.can_seek);
    read(j, "seeked", s.seeked);
    if (const auto it = j.find("at"); it != j.end() && it->is_number()) {
        const double ms = it->get<double>();
        if (std::isfinite(ms) && ms > 0 && ms < 1e15) s.taken_ms = static_cast<std::int64_t>(ms);
    }
    return s;
}

std::int64_t position_now(const MediaState& state, std::chrono::system_clock::duration since) {
    std::int64_t at = state.position_us;
    if (state.status == MediaState::Status::playing && since.count() > 0) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
        // Example: at position 10 s, rate 1.5 and 2 s elapsed, the result is 10000000 + 3000000 =
        // 13000000 µs, then capped at the chapter's length.
        at += static_cast<std::int64_t>(std::llround(static_cast<double>(us) * state.rate));
    }
    if (state.length_us) at = std::min(at, *state.length_us);
    return std::max<std::int64_t>(at, 0);
}

std::chrono::system_clock::time_point taken_at(const MediaState& state, std::chrono::system_clock::time_point received) {
    if (!state.taken_ms) return received;
    const std::chrono::system_clock::time_point taken{std::chrono::milliseconds(*state.taken_ms)};
    const auto off = taken > received ? taken - received : received - taken;
    // Example: a page time 30 s away from received is used; one 2 minutes away is replaced by
    // received.
    return off < std::chrono::minutes(1) ? taken : received;
}

std::string_view status_name(MediaState::Status status) {
    switch (status) {
    case MediaState::Status::playing: return "Playing";
    case MediaState::Status::paused: return "Paused";
    case MediaState::Status::stopped: break;
    }
    // Reached for stopped and for any value outside the enum.
    return "Stopped";
}

}  // namespace lv
