/*
 * Runs the book-file commands against the single open book behind a mutex, leaving the file-system
 * work to book_file. begin creates the new file before locking, then swaps it in; chunk and patch
 * write to it; end renames it over the target; abort and release drop it. The first failed write
 * spoils the book, and every later write and end answers that failure. A displaced book is
 * discarded outside the lock.
 */
#include "core/book_writer.h"

#include "core/book_file.h"
#include "core/file_io.h"
#include "core/os_error.h"

namespace lv {
namespace {

// Marks `book` as spoiled by the failure `err` and answers its text.
Answer spoil(BookWriter::OpenBook& book, int err) {
    // Stored before the bytes are released, so later calls answer this first failure and not a new
    // error.
    book.spoiled = os_error_text(err);
    release_bytes(book);
    return Answer::fail(book.spoiled);
}

}  // namespace

BookWriter::~BookWriter() {
    if (book_) discard(*book_);
}

Answer BookWriter::begin(const std::string& target, const HandedOut* confine) {
    std::string error;
    auto fresh = create_book_file(target, confine, error);
    if (!fresh) return Answer::fail(error);
    const std::string canonical = fresh->target;
    std::optional<OpenBook> previous;
    {
        std::lock_guard lock(mutex_);
        // The displaced book is only discarded after unlocking, which keeps its file removal out
        // of the locked section.
        previous = std::exchange(book_, std::move(*fresh));
    }
    if (previous) discard(*previous);
    return Answer::json(canonical);
}

Answer BookWriter::chunk(const Payload& payload) {
    std::lock_guard lock(mutex_);
    if (!book_) return Answer::fail(std::string(kNoBookOpen));
    if (payload.kind != Payload::Kind::Raw) return Answer::fail(std::string(kExpectedBytes));
    if (!book_->spoiled.empty()) return Answer::fail(book_->spoiled);
    if (int err = write_all(book_->file.get(), payload.body.data(), payload.body.size())) {
        return spoil(*book_, err);
    }
    return Answer::json(nullptr);
}

Answer BookWriter::patch(std::uint64_t offset, const Bytes& data) {
    std::lock_guard lock(mutex_);
    if (!book_) return Answer::fail(std::string(kNoBookOpen));
    if (!book_->spoiled.empty()) return Answer::fail(book_->spoiled);
    if (int err = patch_at(book_->file.get(), data.data(), data.size(), offset)) {
        return spoil(*book_, err);
    }
    return Answer::json(nullptr);
}

Answer BookWriter::end() {
    std::lock_guard lock(mutex_);
    // Taken out first, so the writer is empty afterwards on every path, as end() promises.
    std::optional<OpenBook> book = std::exchange(book_, std::nullopt);
    if (!book) return Answer::fail(std::string(kNoBookOpen));
    if (!book->spoiled.empty()) {
        discard(*book);
        return Answer::fail(book->spoiled);
    }

    // A failed flush or rename leaves the target as it was, so the new file is removed.
    if (int err = put_in_place(*book)) {
        discard(*book);
        return Answer::fail(os_error_text(err));
    }
    return Answer::json(book->target);
}

Answer BookWriter::abort() {
    std::lock_guard lock(mutex_);
    if (std::optional<OpenBook> book = std::exchange(book_, std::nullopt)) discard(*book);
    return Answer::json(nullptr);
}

void BookWriter::release() {
    std::lock_guard lock(mutex_);
    std::optional<OpenBook> book = std::exchange(book_, std::nullopt);
    if (!book) return;
    // A kept render's file is only closed, so it stays on disk for resuming at the next start.
    if (book->kept_list) book->file.reset();
    else discard(*book);
}

std::optional<std::string> BookWriter::open_target() const {
    std::lock_guard lock(mutex_);
    if (!book_) return std::nullopt;
    return book_->target;
}

}  // namespace lv
