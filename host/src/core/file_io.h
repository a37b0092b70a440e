// Whole-buffer reads and writes on POSIX descriptors, and which file a
// descriptor or a folder entry is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace lv {

// Writes all `size` bytes at the current position (or at `offset` with
// pwrite), continuing partial writes. Returns 0, or the errno of the failure.
int write_all(int fd, const std::uint8_t* data, std::size_t size);
int pwrite_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset);

// Reads until `size` bytes are in `data` or the file ends. Returns 0 and sets
// `got`, or the errno of the failure.
int pread_full(int fd, std::uint8_t* data, std::size_t size, off_t offset, std::size_t& got);

// What tells one file from every other while both exist: the device and the
// file's number on it. Two names, or a name and an open descriptor, are the
// same file exactly when their identities are equal.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    bool regular = false;  // a plain file, not a folder, device or pipe
    bool folder = false;
    bool operator==(const FileId& o) const { return device == o.device && number == o.number; }
};

// The file open as `fd`; nothing (errno set) when the system cannot tell.
std::optional<FileId> file_id(int fd);
// The file `path` names, following links; nothing (errno set) when none.
std::optional<FileId> file_id(const std::string& path);
// The entry `path` itself: a symbolic link there is the link, not its target.
std::optional<FileId> entry_id(const std::string& path);

// Opens `path` for reading without waiting for anything (a pipe with no
// writer, a device): a descriptor, or -1 with errno set.
int open_for_reading(const std::string& path);

}  // namespace lv
