// Live recordings on disk as they are made. Each recording has a folder of
// its own, named by the host, under the application's data folder
// ("spool/<id>/"): the video as the page appends it ("video"), copies of the
// book's items ("items") and the page's description of both ("meta.json"),
// which the host stores and hands back without reading it. A recording cut
// off by a crash stays there until the page has saved it as a book and
// removes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/book_writer.h"
#include "core/command.h"
#include "core/seams.h"
#include "core/unique_fd.h"

namespace lv {

inline constexpr std::string_view kNoSpoolFolder = "нет папки для записей";
inline constexpr std::string_view kNoSpoolOpen = "запись на диск не начата";
inline constexpr std::string_view kNoSuchSpool = "нет такой записи: ";
inline constexpr std::string_view kBadSpoolPart = "нет такой части записи: ";

// The open recording is handed to the storage device by the first append
// this long after the last flush, and at its close: a machine that stops
// loses a few seconds of it at most.
inline constexpr std::chrono::seconds kSpoolFlushEvery{3};

class Spool {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit Spool(Folders& folders, Clock clock = std::chrono::steady_clock::now);
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // spool_begin: closes a recording still open (it stays on disk), makes a
    // new one holding `meta` and answers its id. Its video is locked while it
    // is open, so another running instance does not take it for cut off.
    Answer begin(std::string_view meta);

    // spool_append (part "video") and spool_keep (part "items"): appends a raw
    // byte body to the open recording. Sets `flush_due` when the last flush
    // is kSpoolFlushEvery or more ago; the caller then runs flush(), which
    // may be on another thread.
    Answer append(std::string_view part, const Payload& payload, bool& flush_due);

    // Hands the open recording's files to the storage device.
    Answer flush();

    // spool_close: flushes and closes the open recording, which stays on disk.
    // Null, also when none is open.
    Answer close();

    // spool_list: every recording on disk that no running writer holds, in
    // the order they were made, as {id, path, size, items, meta} or, when its
    // files cannot be read, {id, path, error}. A recording this host still
    // holds open is closed first: only a page that starts anew asks, and the
    // page that was writing it is gone.
    Answer list();

    // spool_read: exactly `len` bytes (at most the read limit) of a
    // recording's video from `offset`.
    Answer read(std::string_view id, std::uint64_t offset, std::uint64_t len);

    // spool_copy: appends `len` bytes (at most the read limit) of a part of
    // a recording from `offset` to the book that `writer` holds open.
    Answer copy(BookWriter& writer, std::string_view id, std::string_view part, std::uint64_t offset,
                std::uint64_t len);

    // spool_remove: removes a recording (closing it first when it is open).
    Answer remove(std::string_view id);

    // How many flushes have run (for the tests).
    int flushes() const;

private:
    struct Open {
        std::string id;
        UniqueFd video, items;
    };

    std::optional<std::string> folder(bool create, std::string& error) const;
    // The folder of recording `id`, when `id` is one of ours and exists.
    std::optional<std::string> existing(std::string_view id, std::string& error) const;
    void close_open();  // under the lock

    Folders& folders_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::optional<Open> open_;
    std::chrono::steady_clock::time_point last_flush_{};
    int flushes_ = 0;
};

// A recording's id (and so its folder's name) starts with this.
inline constexpr std::string_view kSpoolIdPrefix = "rec-";

// Whether `name` has the form of a recording's id (and so of its folder).
bool is_spool_id(std::string_view name);

}  // namespace lv
