// A render kept for continuing after its writer was cut off (killed, its page
// crashed, the power gone): its new book file ".lumaveil-<id>.tmp" stays in
// the target's folder with the resume state ".lumaveil-<id>.resume" beside
// it, and a list entry "<id>" in the host's own state folder names that
// folder, so that the next start finds it wherever the book was going.
//
// The state is the page's own text plus what the host checks the new file
// against before it is used again: the file's identity, how much of it the
// state counts, and a digest of its first and last counted stretches.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"

namespace lv {

struct KeptState {
    std::string target;  // the book the render replaces at its end (canonical)
    std::uint64_t dev = 0, ino = 0;  // the new file's identity
    std::uint64_t length = 0;        // its bytes that the state counts
    // [0, first_end) and [last_start, length) with their digests.
    std::uint64_t first_end = 0, last_start = 0;
    std::string first_sum, last_sum;
    std::vector<std::string> books;  // book files the render reads from, handed out when kept
    std::string page;                // the page's state, as it gave it
};

// FNV-1a (64 bits) of bytes [from, to) of `fd`, in hex; nothing when the file
// ends early or cannot be read.
std::optional<std::string> digest_range(int fd, std::uint64_t from, std::uint64_t to);

// Whether `id` has the form of the part of our new files' names that the
// list entries are named after.
bool is_kept_id(std::string_view id);

// The id of a new file's path ("…/.lumaveil-<id>.tmp"), or nothing.
std::optional<std::string> kept_id_of(const std::string& temp);

// The resume state's path beside a new file of ours, and the file its
// writing goes through first.
std::string kept_state_path(const std::string& folder, const std::string& id);
std::string kept_temp_path(const std::string& folder, const std::string& id);

// Writes `state` beside `temp` so that a power cut leaves the old state or
// the new one whole, then puts the list entry in `list_dir` (made when
// missing). 0 or the errno of the failure.
int write_kept(const std::string& list_dir, const std::string& folder, const std::string& id,
               const KeptState& state);

// Removes the state, its half-written file and the list entry (the new file
// itself is the caller's).
void forget_kept(const std::string& list_dir, const std::string& folder, const std::string& id);

// One list entry as the next start finds it.
struct KeptRender {
    std::string id;
    std::string folder;
    std::optional<KeptState> state;  // as read; nothing when it cannot be read
    std::string problem;             // empty when it may be continued
};

inline constexpr std::string_view kKeptGone = "временная книга пропала";
inline constexpr std::string_view kKeptDamaged = "сохранённое состояние рендера повреждено";
inline constexpr std::string_view kKeptMismatch = "временная книга не совпадает с сохранённым состоянием";
inline constexpr std::string_view kKeptBusy = "этот рендер уже продолжается";

// The kept renders of `list_dir`, each checked against its new file. One
// whose new file a live writer holds is left out; an entry whose state and
// new file are both gone is removed.
std::vector<KeptRender> list_kept(const std::string& list_dir);

// The list entry `id` of `list_dir`, checked as list_kept checks it; nothing
// when there is no such entry.
std::optional<KeptRender> find_kept(const std::string& list_dir, const std::string& id);

// Refusing to continue: removes the new file, the state and the list entry,
// unless a live writer holds the new file.
void drop_kept(const std::string& list_dir, const KeptRender& kept);

// Opens the new file of a kept render for writing and locks it, checking it
// against the state as list_kept does. Sets `problem` when it cannot be used.
UniqueFd open_kept(const KeptRender& kept, std::string& problem);

}  // namespace lv
