// The one book file being written, shared by the book-file commands.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/handed_out.h"
#include "core/kept_render.h"
#include "core/unique_fd.h"

namespace lv {

inline constexpr std::string_view kNoBookOpen = "файл книги не открыт";
inline constexpr std::string_view kExpectedBytes = "ожидались бинарные данные";

// Holds at most one open book behind a lock. A book is written into a new
// file beside its target and takes the target's place only when end()
// succeeds, so a save onto the very book the page is still reading from, a
// cancelled or failed save and a crash mid-write all leave the old book
// whole. The new file is locked while it is written, and begin() removes the
// unlocked leftovers of writers that were killed (temp_book.h).
//
// Every method answers as the command of the same name does.
class BookWriter {
public:
    BookWriter() = default;
    // An unfinished book is dropped like abort(): its new file is removed and
    // the target stays as it was.
    ~BookWriter();
    BookWriter(const BookWriter&) = delete;
    BookWriter& operator=(const BookWriter&) = delete;

    // book_begin once the target is known: checks that the target could be
    // opened for writing, clears killed writers' leftovers from the target's
    // folder and creates the new file there (without the lock), then makes it
    // the open book. A book that was open is closed and its new file
    // removed, never put in place. Answers `target` in its canonical
    // spelling (canonical_path.h), as end() does: the page compares it with
    // the path its open book is read from. With `confine`, a target that is
    // not a file handed out there (an existing file by its identity, a new
    // one by its canonical spelling) is refused with kNotHandedOut before
    // anything is opened.
    Answer begin(const std::string& target, const HandedOut* confine = nullptr);

    // book_chunk: appends a raw byte body at the current position.
    Answer chunk(const Payload& payload);

    // book_patch: overwrites `data` at `offset` (growing the file when it
    // reaches past the end) and leaves the position at the former end.
    Answer patch(std::uint64_t offset, const Bytes& data);

    // A failed chunk or patch spoils the open book: the new file can no longer
    // become the book, so later chunks and patches answer the first failure's
    // text without writing, and end() answers it too, removing the new file
    // and leaving the target as it was. The page need not abort first.

    // book_end: flushes the new file to the storage device and renames it
    // over the target; answers the target path. Empty afterwards, always.
    Answer end();

    // book_abort: closes and removes the new file; the target is untouched.
    Answer abort();

    // The open book's target path (canonical), if a book is open.
    std::optional<std::string> open_target() const;

    // Keeping a render for continuing (kept_render.h). keep() flushes what
    // has been written so far to the device and writes `page` (the page's
    // state of that moment) beside the new file, listed in `list_dir`;
    // `books` are the book files it reads, already handed out. Answers the
    // length the state counts. From then on the open book's end, abort or
    // replacement removes the state with the new file.
    Answer keep(const std::string& page, const std::vector<std::string>& books, const std::string& list_dir);

    // Makes a kept render the open book again, cut back to what its state
    // counts, and answers its target (as begin() does). A book that was open
    // is dropped as by begin().
    Answer resume(const KeptRender& kept, const std::string& list_dir);

    // The page that wrote the open book is gone (its web process ended): a
    // kept render is closed and stays for the next start, anything else is
    // dropped as by abort().
    void release();

    struct OpenBook {
        // The file the new one replaces, in its canonical spelling (symbolic
        // links followed, canonical_path.h); the answer of begin() and end().
        std::string target;
        std::string temp;  // the new file, beside `target`
        UniqueFd file;
        std::string spoiled;  // the first failed write's text; empty while sound
        // Once kept: where it is listed, and the stretch the first state counted.
        std::optional<std::string> kept_list;
        std::uint64_t first_end = 0, last_end = 0;
        std::string first_sum;
    };

private:
    mutable std::mutex mutex_;
    std::optional<OpenBook> book_;
};

}  // namespace lv
