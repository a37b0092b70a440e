// Items of the book files the page was handed (the start-up book, every book
// a save finished), served by byte range to the page's media elements, so a
// chapter or a video on disk plays as it is read instead of being read whole
// into memory first. Nothing else on disk is reachable this way.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unique_fd.h"

namespace lv {

// An item's URL path: "/<token>/<offset>/<size>/<the file's path, its bytes
// in hex>/<name>". The name is
// "audio.mp3" or "video.webm", the Content-Type it is served with; like a
// picked file typed "audio/mpeg", it need not match the format, which the
// player finds out from the bytes.

// The book files handed to the page. Written by the command router, read by
// the shell's item answers.
class ServedBooks {
public:
    void add(const std::string& path);
    bool has(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

struct Item {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string type;  // the Content-Type its name stands for
};

// The item named by what follows the token; nothing for anything else.
std::optional<Item> parse_item(std::string_view rest);

// A Range header as far as it concerns an item of `size` bytes: the whole item
// (no header, another unit, several ranges or a malformed one, all of which a
// server may ignore), the first and last byte of one range, or nothing the
// item can satisfy.
struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0, last = 0;
};
ByteRange parse_range(std::string_view header, std::uint64_t size);

// The answer to one request. For 200 and 206, `file` is open and the body is
// `length` bytes of it from `offset` (none for HEAD); other statuses carry
// `text` as their body.
struct ItemAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    UniqueFd file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string text;
};

// The rules of the item URLs. They are served on the loopback interface,
// where any local program may knock: every URL carries a secret token of this
// run, and a request from a web page is answered only for the page's own
// origin (with the CORS headers that let its media feed Web Audio and its
// scripts read the ranges).
class ItemServer {
public:
    ItemServer(const ServedBooks& books, std::string token, std::string origin)
        : books_(books), token_(std::move(token)), origin_(std::move(origin)) {}

    // `path` is the request's URL path; `range` and `origin` are the Range
    // and Origin headers, or null.
    ItemAnswer answer(std::string_view method, std::string_view path, const char* range,
                      const char* origin) const;

private:
    ItemAnswer serve(std::string_view method, std::string_view rest, const char* range) const;

    const ServedBooks& books_;
    std::string token_;
    std::string origin_;
};

}  // namespace lv
