#include "core/file_range.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/unique_fd.h"

namespace lv {

Answer read_file_range(const std::string& path, std::uint64_t offset, std::uint64_t len) {
    if (len > kReadLimit) return Answer::fail(std::string(kOverReadLimit));
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!file) return Answer::fail(last_os_error());
    // Where a seek to `offset` would fail.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return Answer::fail(os_error_text(EINVAL));
    Bytes buffer(static_cast<std::size_t>(len));
    std::size_t got = 0;
    if (int err = pread_full(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset), got)) {
        return Answer::fail(os_error_text(err));
    }
    if (got < buffer.size()) return Answer::fail(std::string(kShortFile));
    return Answer::raw(std::move(buffer));
}

}  // namespace lv
