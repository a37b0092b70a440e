#include "core/book_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/canonical_path.h"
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

// Makes the rename in `folder` survive a crash. Best effort: by now the new
// book is in place, and answering an error would tell the page that the save
// failed when the target already holds it (some file systems cannot sync a
// folder at all).
void sync_folder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace

// The new file is removed while still locked, so no other writer's clean-up
// meets it unlocked; nothing else knows its name.
void discard(BookWriter::OpenBook& book) {
    ::unlink(book.temp.c_str());
    if (book.kept_list) forget_kept(*book.kept_list, folder_of(book.temp), *kept_id_of(book.temp));
    book.file.reset();
}

void release_bytes(BookWriter::OpenBook& book) {
    [[maybe_unused]] int ignored = ::ftruncate(book.file.get(), 0);
}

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

int put_in_place(BookWriter::OpenBook& book) {
    if (::fsync(book.file.get()) != 0) return errno;
    // Renamed while still locked, for the same reason as in discard(). Once
    // the flush has succeeded the bytes are on the device, so a close that
    // fails afterwards cannot undo the save.
    if (::rename(book.temp.c_str(), book.target.c_str()) != 0) return errno;
    if (book.kept_list) forget_kept(*book.kept_list, folder_of(book.temp), *kept_id_of(book.temp));
    book.file.reset();
    sync_folder(folder_of(book.target));
    return 0;
}

// Keeping a render for continuing and taking a kept one up again (Windows
// keeps none: win/kept_render.cpp).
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

}  // namespace lv
