/*
 * Keeps the set of canonical paths the page was given, guarded by one mutex, and answers whether a
 * path or an open file belongs to that set. open_for_reading identifies the file at the requested
 * path and requires it to match the entry at some handed-out path. It refuses anything but a
 * regular file, opens non-blocking, and then compares the descriptor's identity with the one it
 * checked. A missing path gets the system error only when its canonical spelling is itself handed
 * out; otherwise it is refused like any other file.
 */
#include "core/handed_out.h"

#include <cerrno>

#include "core/canonical_path.h"
#include "core/os_error.h"

namespace lv {

void HandedOut::add(const std::string& path) {
    // An empty path is ignored rather than canonicalised.
    if (path.empty()) return;
    // Canonicalised before the lock is taken, since resolving the path touches the file system.
    std::string canonical = canonical_path(path);
    std::lock_guard lock(mutex_);
    paths_.insert(std::move(canonical));
}

bool HandedOut::holds(const FileId& file) const {
    std::lock_guard lock(mutex_);
    for (const std::string& path : paths_) {
        // lstat-based, so a handed-out path that has become a symbolic link yields the link's own
        // identity, not that of the file it points to.
        const auto there = entry_id(path);
        if (there && *there == file) return true;
    }
    return false;
}

bool HandedOut::names(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return paths_.count(path) != 0;
}

HandedOut::Opened HandedOut::open_for_reading(const std::string& path) const {
    Opened out;
    const auto refuse = [&out] {
        out.error = std::string(kNotHandedOut);
        return std::move(out);
    };
    const auto before = file_id(path);
    if (!before) {
        // errno is saved first, because canonical_path and names may change it.
        const int err = errno;
        if (!names(canonical_path(path))) return refuse();
        out.error = os_error_text(err);
        return out;
    }
    // Tested before any open, so a pipe or device at an unlisted path is never opened.
    if (!holds(*before)) return refuse();
    if (!before->regular) {
        out.error = os_error_text(before->folder ? EISDIR : EINVAL);
        return out;
    }
    // Non-blocking, in case a pipe took the file's place since the check.
    out.file = UniqueFd(lv::open_for_reading(path));
    if (!out.file) {
        out.error = last_os_error();
        return out;
    }
    // Second check on the descriptor itself: a different file renamed over the path between the
    // stat and the open has another inode and is refused.
    const auto opened = file_id(out.file.get());
    if (!opened || !(*opened == *before) || !opened->regular) {
        // Closed before refusing, so no descriptor leaves with a refusal.
        out.file.reset();
        return refuse();
    }
    return out;
}

}  // namespace lv
