// How the page's bridge spells an item's URL path, for the tests of both the
// rules and the listener.
#pragma once

#include <cstdint>
#include <string>

namespace lv::test {

// A path's bytes in hex, as the bridge puts it into one URL segment.
inline std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// "<prefix><offset>/<size>/<hex path>/<name>"; `prefix` is "/<token>/".
inline std::string item_target(const std::string& prefix, const std::string& path, std::uint64_t offset,
                               std::uint64_t size, const std::string& name = "audio.mp3") {
    return prefix + std::to_string(offset) + "/" + std::to_string(size) + "/" + hex(path) + "/" + name;
}

}  // namespace lv::test
