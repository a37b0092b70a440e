/*
 * Reads `len` bytes at `offset` and answers them as raw bytes. The file is either one that passes
 * the HandedOut check or a path the host opens directly. Both entry points refuse lengths above
 * kReadLimit before opening anything. Both then share read_range, which allocates exactly `len`
 * bytes and fails, rather than answering fewer, when pread_full stops short. The descriptor lives
 * in a UniqueFd, so it closes when the call returns.
 */
#include "core/file_range.h"

#include <cerrno>
#include <climits>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/unique_fd.h"

namespace lv {
namespace {

Answer read_range(int fd, std::uint64_t offset, std::uint64_t len) {
    // Where a seek to `offset` would fail.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return Answer::fail(os_error_text(EINVAL));
    // `len` is at most kReadLimit (8 MiB) here, so the allocation is bounded; a zero `len` gives
    // an empty raw answer.
    Bytes buffer(static_cast<std::size_t>(len));
    std::size_t got = 0;
    if (int err = pread_full(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset), got)) {
        return Answer::fail(os_error_text(err));
    }
    // For example, 100 bytes from offset 950 of a 1000-byte file gives got = 50, so the call fails
    // instead of returning partial data.
    if (got < buffer.size()) return Answer::fail(std::string(kShortFile));
    return Answer::raw(std::move(buffer));
}

}  // namespace

Answer read_file_range(const HandedOut& files, const std::string& path, std::uint64_t offset,
                       std::uint64_t len) {
    // Checked before the open, so an oversized request touches no file.
    if (len > kReadLimit) return Answer::fail(std::string(kOverReadLimit));
    HandedOut::Opened file = files.open_for_reading(path);
    // The error is kNotHandedOut or the system's text for a handed-out file.
    if (!file.file) return Answer::fail(file.error);
    return read_range(file.file.get(), offset, len);
}

Answer read_own_file_range(const std::string& path, std::uint64_t offset, std::uint64_t len) {
    if (len > kReadLimit) return Answer::fail(std::string(kOverReadLimit));
    UniqueFd fd(open_for_reading(path));
    if (!fd) return Answer::fail(os_error_text(errno));
    return read_range(fd.get(), offset, len);
}

}  // namespace lv
