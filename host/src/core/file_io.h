// Whole-buffer reads and writes on POSIX descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace lv {

// Writes all `size` bytes at the current position (or at `offset` with
// pwrite), continuing partial writes. Returns 0, or the errno of the failure.
int write_all(int fd, const std::uint8_t* data, std::size_t size);
int pwrite_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset);

// Reads until `size` bytes are in `data` or the file ends. Returns 0 and sets
// `got`, or the errno of the failure.
int pread_full(int fd, std::uint8_t* data, std::size_t size, off_t offset, std::size_t& got);

}  // namespace lv
