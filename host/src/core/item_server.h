// Items of the files handed to the page (handed_out.h: the start-up book,
// every book a save finished), served by byte range to the page's media
// elements, so a chapter or a video on disk plays as it is read instead of
// being read whole into memory first. Nothing else on disk is reachable
// this way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/handed_out.h"
#include "core/unique_fd.h"

namespace lv {

// An item's URL path: "/<token>/<offset>/<size>/<the file's path, its bytes
// in hex>/<name>". The name is
// "audio.mp3" or "video.webm", the Content-Type it is served with; like a
// picked file typed "audio/mpeg", it need not match the format, which the
// player finds out from the bytes.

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

// One request as far as its head: the request line and the header fields.
struct RequestHead {
    std::string method;
    std::string target;  // the request line's path
    bool http11 = false;  // HTTP/1.1, not 1.0
    std::vector<std::pair<std::string, std::string>> headers;
    // The first field of that name (any case), or null.
    const char* header(std::string_view name) const;
};

// The bytes of a head up to and including its blank line; nothing when they
// are not an HTTP/1.x request (or hold a NUL, a bare line feed inside a
// field, or a field without a colon).
std::optional<RequestHead> parse_request_head(std::string_view head);

// The most a head may take, and how long a connection may wait for one.
inline constexpr std::size_t kHeadLimit = 16 * 1024;
inline constexpr int kIdleSeconds = 10;

// The answer to one request. For 200 and 206, `file` is open and the body is
// `length` bytes of it from `offset` (none for HEAD); other statuses carry
// `text` as their body. `close`: the connection ends after this answer
// (every refusal: whatever else the client sent is never read).
struct ItemAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    UniqueFd file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string text;
    bool close = false;
};

// The rules of the item URLs. They are served on the loopback interface,
// where any local program may knock: every URL carries a secret token of this
// run, and a request from a web page is answered only for the page's own
// origin (with the CORS headers that let its media feed Web Audio and its
// scripts read the ranges).
//
// Only GET and HEAD without a body are served, and only under the name and
// port the listener is reached at (`host`, "127.0.0.1:<port>"), so a page
// elsewhere that points its own name at this address is turned away. Every
// refusal closes the connection, so a body that came with it is never read.
class ItemServer {
public:
    ItemServer(const HandedOut& files, std::string token, std::string origin, std::string host)
        : files_(files), token_(std::move(token)), origin_(std::move(origin)), host_(std::move(host)) {}

    ItemAnswer answer(const RequestHead& head) const;

    // The rules past the head's own: `path` is the request's URL path;
    // `range` and `origin` are the Range and Origin headers, or null.
    ItemAnswer answer(std::string_view method, std::string_view path, const char* range,
                      const char* origin) const;

private:
    ItemAnswer serve(std::string_view method, std::string_view rest, const char* range) const;

    const HandedOut& files_;
    std::string token_;
    std::string origin_;
    std::string host_;
};

}  // namespace lv
