#include "core/temp_book.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lv {
namespace {

// Gives `fd` its random name in `folder`. Retries while the name is taken.
template <class Place>
UniqueFd name_it(const std::string& folder, std::string& path, int& err, Place place) {
    for (int attempt = 0; attempt <= 100; ++attempt) {
        path = folder + "/" + temp_book_name();
        UniqueFd fd = place(path);
        if (fd || errno != EEXIST) {
            err = fd ? 0 : errno;
            return fd;
        }
    }
    err = EEXIST;
    return {};
}

}  // namespace

UniqueFd create_temp_book(const std::string& folder, mode_t mode, std::string& path, int& err) {
    // An unnamed file is locked first and linked in afterwards, so no other
    // clean-up ever sees it unlocked. Where the file system cannot make one,
    // the plain way leaves a moment between creating and locking.
    UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (unnamed && ::flock(unnamed.get(), LOCK_EX | LOCK_NB) == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
        UniqueFd linked = name_it(folder, path, err, [&](const std::string& p) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) != 0) return UniqueFd();
            return std::move(unnamed);
        });
        if (linked) return linked;
    }
    unnamed.reset();
    UniqueFd fd = name_it(folder, path, err, [&](const std::string& p) {
        return UniqueFd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode));
    });
    // A file system without locks leaves the file unlocked; the clean-up
    // cannot lock it either and so leaves it alone.
    if (fd) ::flock(fd.get(), LOCK_EX | LOCK_NB);
    return fd;
}

void remove_stale_temp_books(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_book_name(entry->d_name)) continue;
        // A render kept for continuing has its state beside it (kept_render.h).
        std::string state(entry->d_name);
        state.replace(state.size() - 4, 4, ".resume");
        if (::faccessat(dfd, state.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) continue;
        // Read-write, because where flock is carried by byte-range locks
        // (NFS) an exclusive lock needs a descriptor open for writing.
        constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        UniqueFd file(::openat(dfd, entry->d_name, O_RDWR | kFlags));
        if (!file) file = UniqueFd(::openat(dfd, entry->d_name, O_RDONLY | kFlags));
        if (!file) continue;
        struct stat held {};
        if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live writer's
        // Still the file that was locked, not one that took its name meanwhile.
        struct stat named {};
        if (::fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            continue;
        }
        ::unlinkat(dfd, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace lv
