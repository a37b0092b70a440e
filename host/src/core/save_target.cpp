/*
 * Turns the page's percent-encoded book name into the save dialog's request. percent_decode yields
 * UTF-8 text, suggested_file_name replaces the reserved characters and falls back to a fixed stem
 * when only white space is left, and save_dialog_request adds the one filter and the desktop as
 * start folder.
 */
#include "core/save_target.h"

#include <algorithm>

#include "core/utf8.h"

namespace lv {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_reserved_in_file_names(char c) {
    constexpr std::string_view reserved = "<>:\"/\\|?*";
    return reserved.find(c) != std::string_view::npos;
}

}  // namespace

std::string percent_decode(std::string_view encoded) {
    std::string bytes;
    bytes.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // A "%" needs two characters after it, so a trailing "%" or "%4" is copied as it stands.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            const int hi = hex_value(encoded[i + 1]);
            const int lo = hex_value(encoded[i + 2]);
            // For example, "%41" gives hi 4 and lo 1, so byte 65 ("A"). With "%4g" the check
            // fails, so the "%" is kept and the loop goes on from "4".
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += encoded[i];
    }
    return utf8_with_replacement(bytes);
}

std::string suggested_file_name(std::string_view encoded_name) {
    std::string stem = percent_decode(encoded_name);
    // The reserved characters are ASCII, so byte-wise replacement never
    // touches a multi-byte character.
    std::replace_if(stem.begin(), stem.end(), is_reserved_in_file_names, '_');
    const auto cps = code_points(stem);
    // all_of is true on an empty range, so an empty name also gets the fallback: "" becomes
    // "lumaveil.lv".
    if (std::all_of(cps.begin(), cps.end(), is_unicode_white_space)) {
        stem = kFallbackStem;
    }
    return stem + "." + std::string(kBookExtension);
}

SaveDialogRequest save_dialog_request(std::string_view encoded_name, Folders& folders) {
    SaveDialogRequest request;
    request.suggested_name = suggested_file_name(encoded_name);
    request.filter_name = kBookFilterName;
    request.filter_extension = kBookExtension;
    request.start_folder = folders.desktop();
    return request;
}

}  // namespace lv
