/*
 * Turns one HTTP request head into an ItemAnswer for a byte range of a handed-out file, and does
 * no socket work itself. parse_request_head splits the head into method, target and fields. The
 * first answer checks Host, the method and the absence of a body, strips the query and sets the
 * close flag. The second answer checks Origin and this run's token and adds the CORS headers.
 * serve decodes the item, opens it through HandedOut, checks that the file still holds the whole
 * item and maps the Range header onto it, leaving an open descriptor with an absolute offset and
 * length for the caller to send.
 */
#include "core/item_server.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "core/file_range.h"
#include "core/os_error.h"

namespace lv {

namespace {

// Decimal digits only, no sign, no overflow.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t v = 0;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A value above UINT64_MAX makes from_chars report out of range, so for example
    // "18446744073709551616" gives nothing.
    if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hex digits a byte: a path travels as one URL segment that nothing on
// the way decodes or re-encodes.
std::optional<std::string> hex_decoded(std::string_view s) {
    // Digits go in pairs, so an odd length cannot be decoded.
    if (s.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = hex(s[i]), lo = hex(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "2f" gives hi 2 and lo 15, so the byte is 47.
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only `s` is folded to lower case, so `prefix` must be written in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A number too long for 64 bits still names a byte past any item.
std::optional<std::uint64_t> position(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Unlike number, overflow saturates: "99999999999999999999" becomes UINT64_MAX, which
    // parse_range treats as past the end as a first byte or clamps as a last byte.
    return number(s).value_or(UINT64_MAX);
}

ItemAnswer refusal(int status, std::string text) {
    ItemAnswer a;
    a.status = status;
    a.text = std::move(text);
    a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    // Every refusal ends the connection, whatever its status.
    a.close = true;
    return a;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A field name: the characters HTTP allows in a token.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 32 || c >= 127) return false;
        // Besides controls, space and non-ASCII bytes, the HTTP separator characters are excluded.
        if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

const char* RequestHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        // The first match wins; later fields of the same name are never seen.
        if (same_nocase(n, name)) return v.c_str();
    }
    return nullptr;
}

std::optional<RequestHead> parse_request_head(std::string_view head) {
    // A NUL anywhere rejects the whole head.
    if (head.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from < head.size();) {
        const auto lf = head.find('\n', from);
        // Every line, the final blank one included, must end in a line feed.
        if (lf == std::string_view::npos) return std::nullopt;  // not ended by a blank line
        std::string_view line = head.substr(from, lf - from);
        // The carriage return is optional, so lines ended by a bare line feed are accepted.
        if (line.ends_with('\r')) line.remove_suffix(1);
        from = lf + 1;
        if (line.empty()) {
            if (lines.empty()) continue;  // blank lines before a request are allowed
            // The blank line must be the head's last bytes; anything after it rejects the head.
            if (from != head.size()) return std::nullopt;
            break;
        }
        lines.push_back(line);
    }
    if (lines.empty()) return std::nullopt;
    RequestHead out;
    const std::string_view request = lines[0];
    const auto sp1 = request.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : request.find(' ', sp1 + 1);
    // Exactly two spaces are required: "GET /a b HTTP/1.1" has three and is rejected.
    if (sp2 == std::string_view::npos || request.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
    out.method = request.substr(0, sp1);
    out.target = request.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = request.substr(sp2 + 1);
    if (!is_token(out.method) || out.target.empty()) return std::nullopt;
    if (version == "HTTP/1.1") {
        out.http11 = true;
    } else if (version != "HTTP/1.0") {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        // A line without a colon, or whose name holds a space or separator (a folded continuation
        // line included), rejects the head.
        if (colon == std::string_view::npos || !is_token(lines[i].substr(0, colon))) return std::nullopt;
        out.headers.emplace_back(std::string(lines[i].substr(0, colon)),
                                 std::string(trimmed(lines[i].substr(colon + 1))));
    }
    return out;
}

std::optional<Item> parse_item(std::string_view rest) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const auto slash = rest.find('/', from);
        // Splits at every slash: "0/10/2f61/audio.mp3" gives four parts.
        parts.push_back(rest.substr(from, slash == std::string_view::npos ? slash : slash - from));
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    // The page encodes the whole path into one segment.
    if (parts.size() != 4) return std::nullopt;
    const auto offset = number(parts[0]);
    const auto size = number(parts[1]);
    // offset + size must fit in 64 bits, so later end arithmetic on the item cannot wrap.
    if (!offset || !size || *size > UINT64_MAX - *offset) return std::nullopt;
    std::string type;
    if (parts[3] == "audio.mp3") {
        type = "audio/mpeg";
    } else if (parts[3] == "video.webm") {
        type = "video/webm";
    } else {
        return std::nullopt;
    }
    auto path = hex_decoded(parts[2]);
    // The decoded path goes to the C file API as a C string, so it must be non-empty and free of
    // NUL.
    if (!path || path->empty() || path->find('\0') != std::string::npos) return std::nullopt;
    return Item{std::move(*path), *offset, *size, std::move(type)};
}

ByteRange parse_range(std::string_view header, std::uint64_t size) {
    header = trimmed(header);
    // Any other unit, or no "bytes=" prefix in any case, means the whole item.
    if (!starts_with_nocase(header, "bytes=")) return {};
    const std::string_view spec = trimmed(header.substr(6));
    // Several ranges are ignored and the whole item is served.
    if (spec.find(',') != std::string_view::npos) return {};
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view a = trimmed(spec.substr(0, dash)), b = trimmed(spec.substr(dash + 1));
    if (a.empty()) {
        // The last b bytes.
        const auto n = position(b);
        if (!n) return {};
        // A zero-byte suffix, or any suffix of an empty item, cannot be satisfied.
        if (*n == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
        const std::uint64_t take = *n < size ? *n : size;
        // For size 1000, "bytes=-300" gives 700..999, and "bytes=-5000" clamps to 0..999.
        return {ByteRange::Kind::Part, size - take, size - 1};
    }
    const auto first = position(a);
    if (!first) return {};
    std::uint64_t last = UINT64_MAX;
    if (!b.empty()) {
        const auto l = position(b);
        // A last byte before the first one is malformed, so the whole item is served.
        if (!l || *l < *first) return {};
        last = *l;
    }
    if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
    // For size 1000, "bytes=500-" and "bytes=500-2000" both give 500..999, and "bytes=1000-" is
    // unsatisfiable; for size 0 every first byte is refused above, so size - 1 never wraps.
    return {ByteRange::Kind::Part, *first, last < size - 1 ? last : size - 1};
}

ItemAnswer ItemServer::answer(const RequestHead& head) const {
    const char* host = head.header("Host");
    // An empty expected host refuses every request.
    if (host == nullptr || host_.empty() || !same_nocase(host, host_)) return refusal(400, "wrong host");
    if (head.method != "GET" && head.method != "HEAD") {
        ItemAnswer a = refusal(405, "method not allowed");
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    // A body of any length (chunked ones included) is refused unread.
    const char* length = head.header("Content-Length");
    // Only a Content-Length of exactly "0" passes; "00" is refused too.
    if (head.header("Transfer-Encoding") != nullptr || (length != nullptr && std::string_view(length) != "0")) {
        return refusal(413, "a request body is not accepted");
    }
    // The target as the request line gives it: a path, without a query.
    std::string_view path = head.target;
    // With no '?', find returns npos and the whole target stays.
    path = path.substr(0, path.find('?'));
    ItemAnswer a = answer(head.method, path, head.header("Range"), head.header("Origin"));
    const char* connection = head.header("Connection");
    // An HTTP/1.0 request always closes, and close may already be set by a refusal.
    if (!head.http11 || (connection != nullptr && same_nocase(connection, "close"))) a.close = true;
    return a;
}

ItemAnswer ItemServer::answer(std::string_view method, std::string_view path, const char* range,
                              const char* origin) const {
    // Exact, case-sensitive comparison with the page's origin; a request without an Origin header
    // skips this check.
    if (origin != nullptr && origin_ != origin) return refusal(403, "forbidden");
    const std::string prefix = "/" + token_ + "/";
    // An empty token would make the prefix "//", so it refuses everything instead.
    ItemAnswer a = token_.empty() || path.substr(0, prefix.size()) != prefix
                       ? refusal(404, "not found")
                       : serve(method, path.substr(prefix.size()), range);
    if (origin != nullptr) {
        // Added to refusals as well, so the page's scripts can see the status of a failed request.
        a.headers.emplace_back("Access-Control-Allow-Origin", origin_);
        a.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range");
        a.headers.emplace_back("Vary", "Origin");
    }
    return a;
}

ItemAnswer ItemServer::serve(std::string_view method, std::string_view rest, const char* range) const {
    const bool head = method == "HEAD";
    // Checked again because the second answer can be called without the first.
    if (!head && method != "GET") {
        ItemAnswer a = refusal(405, "method not allowed");
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    const auto item = parse_item(rest);
    if (!item) return refusal(404, "not found");
    // Checked as the file it opens, so a link swapped in after the check
    // is never followed to another file.
    HandedOut::Opened opened = files_.open_for_reading(item->path);
    // 403 for a file that is not handed out, 404 for a handed-out file that cannot be read.
    if (!opened.file) return refusal(opened.error == kNotHandedOut ? 403 : 404, opened.error);
    UniqueFd file = std::move(opened.file);
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) return refusal(500, last_os_error());
    // A file cut short since the book was opened: the item is not all there,
    // and playing what is left would end it early without a word.
    const auto length = static_cast<std::uint64_t>(st.st_size);
    // Written as a subtraction so it cannot overflow: length 1000, offset 900, size 200 gives 200
    // > 100 and is refused.
    if (item->offset > length || item->size > length - item->offset) {
        return refusal(500, std::string(kShortFile));
    }

    const std::uint64_t size = item->size;
    // The range counts from the item's start, not the file's.
    const ByteRange r = range ? parse_range(range, size) : ByteRange{};
    const std::string total = std::to_string(size);
    if (r.kind == ByteRange::Kind::Unsatisfiable) {
        ItemAnswer a = refusal(416, "range not satisfiable");
        a.headers.emplace_back("Content-Range", "bytes */" + total);
        a.headers.emplace_back("Accept-Ranges", "bytes");
        return a;
    }
    ItemAnswer a;
    a.headers.emplace_back("Accept-Ranges", "bytes");
    a.headers.emplace_back("Content-Type", item->type);
    a.headers.emplace_back("Cache-Control", "no-store");
    std::uint64_t first = 0, count = size;
    if (r.kind == ByteRange::Kind::Part) {
        first = r.first;
        // Both bounds are inclusive: 500..999 counts 500 bytes.
        count = r.last - r.first + 1;
        a.status = 206;
        a.headers.emplace_back("Content-Range",
                               "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + total);
    } else {
        a.status = 200;
    }
    a.headers.emplace_back("Content-Length", std::to_string(count));
    // Converted to a file position: item offset 4096 with range start 500 sends from byte 4596.
    a.offset = item->offset + first;
    // HEAD keeps the range's Content-Length but sends no body.
    a.length = head ? 0 : count;
    a.file = std::move(file);
    return a;
}

}  // namespace lv
