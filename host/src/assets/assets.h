// The page files compiled into the host, stored Brotli-compressed, and the
// window icon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lv::assets {

struct Asset {
    std::string_view key;                     // the request path, e.g. "/index.html"
    std::string_view content_type;            // with its charset for text
    std::span<const std::uint8_t> compressed;  // Brotli stream
    std::size_t size;                          // size once decompressed
};

// Every embedded file, in the order the build lists them (generated).
std::span<const Asset> table();

// The asset whose key is exactly `key`, or null.
const Asset* find(std::string_view key);

// The served bytes of `asset`; nothing when the stored stream is damaged or
// does not decompress to the recorded size.
std::optional<std::vector<std::uint8_t>> decompress(const Asset& asset);

// The 64 x 64 RGBA window icon as PNG (generated).
std::span<const std::uint8_t> icon_png();

}  // namespace lv::assets
