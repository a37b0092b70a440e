#include "core/file_range.h"

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/unique_fd.h"

namespace lv {

Answer read_file_range(const std::string& path, std::uint64_t offset, std::uint64_t len) {
    if (len > kReadLimit) return Answer::fail(std::string(kOverReadLimit));
    int err = 0;
    UniqueFd file = open_for_reading(path, err);
    if (!file) return Answer::fail(os_error_text(err));
    Bytes buffer(static_cast<std::size_t>(len));
    std::size_t got = 0;
    if ((err = pread_full(file.get(), buffer.data(), buffer.size(), offset, got))) {
        return Answer::fail(os_error_text(err));
    }
    if (got < buffer.size()) return Answer::fail(std::string(kShortFile));
    return Answer::raw(std::move(buffer));
}

}  // namespace lv
