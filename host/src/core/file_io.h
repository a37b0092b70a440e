// The file operations the core asks of the system, on descriptors: POSIX in
// file_io.cpp, Windows in win/file_io.cpp. An error is the system's own
// number (errno, or a Windows error code), as os_error_text reads it.
// Whole-buffer reads and writes, and which file a descriptor or a folder
// entry is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/unique_fd.h"

namespace lv {

// Writes all `size` bytes at the current position, continuing partial
// writes. Returns 0, or the error of the failure.
int write_all(int fd, const std::uint8_t* data, std::size_t size);

// Overwrites `size` bytes at `offset` (the file grows when they reach past
// its end) and leaves the position at the end the file had before.
int patch_at(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

// Reads until `size` bytes are in `data` or the file ends. Returns 0 and sets
// `got`, or the error of the failure.
int pread_full(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset, std::size_t& got);

// `path` opened for reading while others may go on reading, writing, renaming
// and deleting it; no descriptor and `err` set when it cannot be opened.
UniqueFd open_for_reading(const std::string& path, int& err);

// The length of the file open on `fd`, and whether it is a regular file.
// Returns 0, or the error of the query.
int file_size(int fd, bool& regular, std::uint64_t& size);

// The error that reading a folder by name meets ("Is a directory").
int not_a_file_error();

// The error that opening a device or a pipe as a book meets.
int not_regular_error();

// The error the last failed call here left on this thread (errno, or the
// Windows thread error), for the calls below that answer only nothing or -1.
int last_file_error();

// Whether `path` names an existing regular file (not a folder), links followed.
bool is_regular_file(const std::string& path);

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

// The file open as `fd`; nothing (last_file_error set) when the system
// cannot tell.
std::optional<FileId> file_id(int fd);
// The file `path` names, following links; nothing (last_file_error set)
// when none.
std::optional<FileId> file_id(const std::string& path);
// The entry `path` itself: a symbolic link there is the link, not its target.
std::optional<FileId> entry_id(const std::string& path);

// Opens `path` for reading without waiting for anything (a pipe with no
// writer, a device): a descriptor, or -1 with last_file_error set.
int open_for_reading(const std::string& path);

}  // namespace lv
