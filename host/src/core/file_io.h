// The file operations the core asks of the system, on descriptors: POSIX in
// file_io.cpp, Windows in win/file_io.cpp. An error is the system's own
// number (errno, or a Windows error code), as os_error_text reads it.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Whether `path` names an existing regular file (not a folder), links followed.
bool is_regular_file(const std::string& path);

}  // namespace lv
