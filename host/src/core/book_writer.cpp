#include "core/book_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/canonical_path.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/temp_book.h"

namespace lv {
namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Closes an unfinished book and removes its new file; it can never be put in
// place, and nothing else knows its name. It is removed while still locked,
// so no other writer's clean-up meets it unlocked.
void discard(BookWriter::OpenBook& book) {
    ::unlink(book.temp.c_str());
    if (book.kept_list) forget_kept(*book.kept_list, folder_of(book.temp), *kept_id_of(book.temp));
    book.file.reset();
}

// Marks `book` as spoiled by the failure `err` and answers its text. What the
// failing write left is given back to the file system at once: it can never
// be used, and the disk may be the one that just ran full.
Answer spoil(BookWriter::OpenBook& book, int err) {
    book.spoiled = os_error_text(err);
    [[maybe_unused]] int ignored = ::ftruncate(book.file.get(), 0);
    return Answer::fail(book.spoiled);
}

// The new file for `target`, or the error text of the open that a plain
// create-or-truncate of the target would have met.
std::optional<BookWriter::OpenBook> create_book_file(const std::string& target, const HandedOut* confine,
                                                     std::string& error) {
    BookWriter::OpenBook book;
    std::optional<struct stat> existing;

    struct stat st {};
    if (target.empty()) {
        error = os_error_text(ENOENT);
        return std::nullopt;
    }
    if (::stat(target.c_str(), &st) == 0) {
        const struct stat checked = st;
        if (confine && !confine->holds(FileId{static_cast<std::uint64_t>(st.st_dev),
                                              static_cast<std::uint64_t>(st.st_ino)})) {
            error = std::string(kNotHandedOut);
            return std::nullopt;
        }
        // The probe opens without truncating, so a folder, a read-only file or
        // a missing permission fails here with the system's own text and the
        // old book is not touched.
        UniqueFd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!probe) {
            error = last_os_error();
            return std::nullopt;
        }
        if (::fstat(probe.get(), &st) != 0) {
            error = last_os_error();
            return std::nullopt;
        }
        if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
            // Another file took the name between the check and the open.
            error = confine ? std::string(kNotHandedOut) : os_error_text(EAGAIN);
            return std::nullopt;
        }
        // Replacing a device or a pipe by renaming a file over it would
        // destroy it rather than write to it.
        if (!S_ISREG(st.st_mode)) {
            error = os_error_text(EINVAL);
            return std::nullopt;
        }
        existing = st;
        // Resolved only now, and it must still name the file just checked: a
        // link pointed elsewhere meanwhile would send the rename at book_end
        // over a file nobody checked.
        book.target = canonical_path(target);
        struct stat named {};
        if (::stat(book.target.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
            named.st_ino != st.st_ino) {
            error = os_error_text(EAGAIN);
            return std::nullopt;
        }
    } else if (errno != ENOENT) {
        error = last_os_error();
        return std::nullopt;
    } else if (target.back() == '/') {
        error = os_error_text(EISDIR);  // what creating "name/" answers
        return std::nullopt;
    } else {
        book.target = canonical_path(target);
        if (confine && !confine->names(book.target)) {
            error = std::string(kNotHandedOut);
            return std::nullopt;
        }
    }
    // book.target is what the page compares with the paths its open book is
    // read from, in the same canonical spelling.

    // Leftovers of writers that were killed mid-write; never a live one's.
    const std::string folder = folder_of(book.target);
    remove_stale_temp_books(folder);
    // A new book gets 0666 narrowed by the umask, as for any new file; a
    // replacement gets the old book's bits below.
    int err = 0;
    book.file = create_temp_book(folder, existing ? 0600 : 0666, book.temp, err);
    if (!book.file) {
        error = os_error_text(err);
        return std::nullopt;
    }
    if (existing) {
        // The replacement keeps the old book's owner (when we may set it) and
        // its permission bits exactly, umask or not.
        [[maybe_unused]] int ignored = ::fchown(book.file.get(), existing->st_uid, existing->st_gid);
        if (::fchmod(book.file.get(), existing->st_mode & 07777) != 0) {
            error = last_os_error();
            discard(book);
            return std::nullopt;
        }
    }
    return book;
}

// Makes the rename in `folder` survive a crash. Best effort: by now the new
// book is in place, and answering an error would tell the page that the save
// failed when the target already holds it (some file systems cannot sync a
// folder at all).
void sync_folder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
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
    const int fd = book_->file.get();
    if (::lseek(fd, 0, SEEK_END) < 0) return spoil(*book_, errno);
    // pwrite leaves the position at the end just found, where the next chunk
    // belongs, even when the patch reaches past it.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return spoil(*book_, EINVAL);
    if (int err = pwrite_all(fd, data.data(), data.size(), static_cast<off_t>(offset))) {
        return spoil(*book_, err);
    }
    return Answer::json(nullptr);
}

Answer BookWriter::end() {
    std::lock_guard lock(mutex_);
    std::optional<OpenBook> book = std::exchange(book_, std::nullopt);
    if (!book) return Answer::fail(std::string(kNoBookOpen));
    if (!book->spoiled.empty()) {
        discard(*book);
        return Answer::fail(book->spoiled);
    }

    auto fail = [&](int err) {
        discard(*book);
        return Answer::fail(os_error_text(err));
    };
    if (::fsync(book->file.get()) != 0) return fail(errno);
    // Renamed while still locked, for the same reason as in discard(). Once
    // the flush has succeeded the bytes are on the device, so a close that
    // fails afterwards cannot undo the save.
    if (::rename(book->temp.c_str(), book->target.c_str()) != 0) return fail(errno);
    if (book->kept_list) forget_kept(*book->kept_list, folder_of(book->temp), *kept_id_of(book->temp));
    book->file.reset();
    sync_folder(folder_of(book->target));
    return Answer::json(book->target);
}

Answer BookWriter::abort() {
    std::lock_guard lock(mutex_);
    if (std::optional<OpenBook> book = std::exchange(book_, std::nullopt)) discard(*book);
    return Answer::json(nullptr);
}

Answer BookWriter::keep(const std::string& page, const std::vector<std::string>& books,
                        const std::string& list_dir) {
    std::lock_guard lock(mutex_);
    if (!book_) return Answer::fail(std::string(kNoBookOpen));
    OpenBook& b = *book_;
    if (!b.spoiled.empty()) return Answer::fail(b.spoiled);
    const auto id = kept_id_of(b.temp);
    if (!id) return Answer::fail(os_error_text(EINVAL));
    const int fd = b.file.get();
    struct stat st {};
    // What the state counts must be on the device before the state says so.
    if (::fdatasync(fd) != 0 || ::fstat(fd, &st) != 0) return Answer::fail(last_os_error());
    KeptState s;
    s.target = b.target;
    s.dev = static_cast<std::uint64_t>(st.st_dev);
    s.ino = static_cast<std::uint64_t>(st.st_ino);
    s.length = static_cast<std::uint64_t>(st.st_size);
    const bool first = !b.kept_list;
    // The book is open for writing only; the digests read it anew.
    UniqueFd reader(::open(b.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!reader) return Answer::fail(last_os_error());
    const auto first_sum = first ? digest_range(reader.get(), 0, s.length) : std::optional<std::string>(b.first_sum);
    s.first_end = first ? s.length : b.first_end;
    s.last_start = first ? 0 : std::min(b.last_end, s.length);
    const auto last_sum = digest_range(reader.get(), s.last_start, s.length);
    if (!first_sum || !last_sum) return Answer::fail(os_error_text(EIO));
    s.first_sum = *first_sum;
    s.last_sum = *last_sum;
    s.books = books;
    s.page = page;
    if (int err = write_kept(list_dir, folder_of(b.temp), *id, s)) return Answer::fail(os_error_text(err));
    b.kept_list = list_dir;
    b.first_end = s.first_end;
    b.first_sum = s.first_sum;
    b.last_end = s.length;
    return Answer::json(s.length);
}

Answer BookWriter::resume(const KeptRender& kept, const std::string& list_dir) {
    std::string problem;
    UniqueFd fd = open_kept(kept, problem);
    if (!fd) return Answer::fail(problem);
    const KeptState& s = *kept.state;
    // Whatever followed the last counted byte was cut off unfinished.
    if (::ftruncate(fd.get(), static_cast<off_t>(s.length)) != 0 || ::lseek(fd.get(), 0, SEEK_END) < 0) {
        return Answer::fail(last_os_error());
    }
    OpenBook fresh;
    fresh.target = s.target;
    fresh.temp = kept_temp_path(kept.folder, kept.id);
    fresh.file = std::move(fd);
    fresh.kept_list = list_dir;
    fresh.first_end = s.first_end;
    fresh.first_sum = s.first_sum;
    fresh.last_end = s.length;
    std::optional<OpenBook> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(book_, std::move(fresh));
    }
    if (previous) discard(*previous);
    return Answer::json(s.target);
}

void BookWriter::release() {
    std::lock_guard lock(mutex_);
    std::optional<OpenBook> book = std::exchange(book_, std::nullopt);
    if (!book) return;
    if (book->kept_list) book->file.reset();
    else discard(*book);
}

std::optional<std::string> BookWriter::open_target() const {
    std::lock_guard lock(mutex_);
    if (!book_) return std::nullopt;
    return book_->target;
}

}  // namespace lv
