// Reading a byte range of a file handed to the page, in pieces it can hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/handed_out.h"

namespace lv {

// The most one read_file_range call serves: the page's piece size.
inline constexpr std::uint64_t kReadLimit = 8 * 1024 * 1024;
inline constexpr std::string_view kOverReadLimit = "запрошено больше 8 MiB за один вызов";
inline constexpr std::string_view kShortFile = "failed to fill whole buffer";

// Exactly `len` bytes of `path` from `offset`, as raw bytes, when `path` is
// a file in `files`; kNotHandedOut for any other. Takes no lock on the book
// being written and keeps nothing open, so it can be read meanwhile.
Answer read_file_range(const HandedOut& files, const std::string& path, std::uint64_t offset,
                       std::uint64_t len);

// The same read of a file the host names itself (a spool of its own), which
// is never handed to the page and so needs no check.
Answer read_own_file_range(const std::string& path, std::uint64_t offset, std::uint64_t len);

}  // namespace lv
