#include "core/book_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace lv
