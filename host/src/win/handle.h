// Windows file handles: one that closes itself, and the passage between the
// HANDLE that CreateFileW answers and the descriptor (UniqueFd) in which the
// core carries an open file on every system.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_io.h"
#include "core/unique_fd.h"

namespace lv::win {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    void reset() {
        if (*this) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Every share a reader lets others have: the file may go on being read,
// written, renamed and deleted while it is open.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW on the extended form of `path` (UTF-8), so a path of any length
// opens; GetLastError() tells why when the handle is not valid.
UniqueHandle open_path(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// The name the system gives the file open on `h` (opened by the name
// `opened_as`), in its everyday spelling (plain_path); nothing when it
// cannot tell or the name is no UTF-8 text.
std::optional<std::string> final_path_of(HANDLE h, std::string_view opened_as);

// Marks the file open on `h` (with DELETE access) for removal when its last
// handle closes; GetLastError() tells why when it answers false.
bool delete_on_close(HANDLE h);

// A descriptor that owns `file` from now on; closing it closes the handle.
// No descriptor, `file` closed and `err` set when the table is full.
UniqueFd descriptor_of(UniqueHandle file, int& err);

// The handle behind a descriptor from descriptor_of (still owned by it).
HANDLE handle_of(int fd);

// The identity of the file `info` describes: its volume and its number there.
FileId file_id_of(const BY_HANDLE_FILE_INFORMATION& info);

}  // namespace lv::win
