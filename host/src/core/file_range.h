// Reading a byte range of any file on disk, in pieces the page can hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/command.h"

namespace lv {

// The most one read_file_range call serves: the page's piece size.
inline constexpr std::uint64_t kReadLimit = 8 * 1024 * 1024;
inline constexpr std::string_view kOverReadLimit = "запрошено больше 8 MiB за один вызов";
inline constexpr std::string_view kShortFile = "failed to fill whole buffer";

// Exactly `len` bytes of `path` from `offset`, as raw bytes. Takes no lock and
// keeps nothing open, so a book being written can be read meanwhile.
Answer read_file_range(const std::string& path, std::uint64_t offset, std::uint64_t len);

}  // namespace lv
