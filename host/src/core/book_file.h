// The system's side of a book write: the new file beside the target, and
// putting it in the target's place. POSIX in book_file.cpp, Windows in
// win/book_file.cpp; BookWriter (book_writer.h) holds the rules around them.
#pragma once

#include <optional>
#include <string>

#include "core/book_writer.h"

namespace lv {

// The new file for `target`, with the target in its canonical spelling, or
// the error text of the open that a plain create-or-truncate of the target
// would have met. Clears killed writers' leftovers from the target's folder.
// With `confine`, a target that is not a file handed out there is refused
// with kNotHandedOut before anything is opened (BookWriter::begin).
std::optional<BookWriter::OpenBook> create_book_file(const std::string& target, const HandedOut* confine,
                                                     std::string& error);

// Closes an unfinished book and removes its new file; the target stays.
void discard(BookWriter::OpenBook& book);

// Gives a spoiled book's bytes back to the file system at once: they can
// never be used, and the disk may be the one that just ran full.
void release_bytes(BookWriter::OpenBook& book);

// Flushes the new file to the storage device and puts it in the target's
// place. Returns 0, or the error; the book is to be discarded then.
int put_in_place(BookWriter::OpenBook& book);

}  // namespace lv
