/*
 * Wraps the POSIX write, pwrite, pread, stat, fstat and lstat calls so that callers get
 * whole-buffer transfers and an errno result instead of byte counts. write_all and pwrite_all
 * share write_loop, which retries after EINTR and resumes after partial writes. pwrite_all moves
 * its offset on by the bytes already written. The identity functions reduce a stat record to
 * device, inode number and the regular/folder kind, and differ only in whether they follow links
 * or ask about an open descriptor.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lv {

namespace {

// Continues a partial write until every byte is out; `step` writes the rest
// starting `done` bytes into the data and answers like write(2).
template <class Step>
int write_loop(const std::uint8_t* data, std::size_t size, Step step) {
    // Counts the bytes written so far; each step receives it, so pwrite can place the rest at
    // offset + done.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(data + done, size - done, done);
        if (n < 0) {
            // Interrupted before anything was written, so the same remaining range is tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // no progress would loop for ever
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    return write_loop(data, size, [fd](const std::uint8_t* p, std::size_t n, std::size_t) {
        return ::write(fd, p, n);
    });
}

int pwrite_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    return write_loop(data, size, [fd, offset](const std::uint8_t* p, std::size_t n, std::size_t done) {
        // For example, 10 bytes at offset 100 with a first pwrite that takes 4: the next call
        // writes the other 6 at offset 104.
        return ::pwrite(fd, p, n, offset + static_cast<off_t>(done));
    });
}

int pread_full(int fd, std::uint8_t* data, std::size_t size, off_t offset, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // End of file: 0 is returned with got below size, and the caller decides whether a short
        // read is an error.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

// Equality uses only device and number; the regular and folder flags come from the mode bits for
// callers to test.
FileId id_of(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  S_ISREG(st.st_mode), S_ISDIR(st.st_mode)};
}

}  // namespace

std::optional<FileId> file_id(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return id_of(st);
}

std::optional<FileId> file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return id_of(st);
}

int open_for_reading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

std::optional<FileId> entry_id(const std::string& path) {
    struct stat st {};
    // lstat, not stat: a link at `path` is described itself rather than its target.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return id_of(st);
}

}  // namespace lv
