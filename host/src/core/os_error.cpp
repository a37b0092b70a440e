#include "core/os_error.h"

#include <cerrno>
#include <cstring>

namespace lv {
namespace {

// strerror_r comes in two shapes: GNU returns the text (which may or may not
// be the buffer), XSI fills the buffer and returns a status. Overloads pick
// whichever the C library declares.
[[maybe_unused]] const char* pick(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick(int xsi_status, const char* buffer) {
    return xsi_status == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(int errnum) {
    char buffer[256] = {};
    const char* text = pick(strerror_r(errnum, buffer, sizeof buffer), buffer);
    std::string out = text && *text ? text : "Unknown error " + std::to_string(errnum);
    out += " (os error " + std::to_string(errnum) + ")";
    return out;
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace lv
