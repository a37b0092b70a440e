// The core's file operations on Windows: descriptors carry CreateFileW
// handles (handle.h), and positioned reads and writes go through OVERLAPPED
// offsets. Error numbers are Windows error codes.
#include "core/file_io.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "win/handle.h"

namespace lv {
namespace {

constexpr std::uint64_t kLargestOffset = INT64_MAX;
constexpr std::size_t kLargestCall = 1u << 30;  // one ReadFile or WriteFile, well within a DWORD

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// Writes all of `data`, at the current position or, given `offset`, there.
int write_loop(HANDLE h, const std::uint8_t* data, std::size_t size, const std::uint64_t* offset) {
    std::size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min(size - done, kLargestCall));
        DWORD wrote = 0;
        OVERLAPPED o = offset ? at(*offset + done) : OVERLAPPED{};
        if (!::WriteFile(h, data + done, want, &wrote, offset ? &o : nullptr)) return static_cast<int>(::GetLastError());
        if (wrote == 0) return ERROR_WRITE_FAULT;  // no progress would loop for ever
        done += wrote;
    }
    return 0;
}

int last_error() { return static_cast<int>(::GetLastError()); }

}  // namespace

int write_all(int fd, const std::uint8_t* data, std::size_t size) {
    return write_loop(win::handle_of(fd), data, size, nullptr);
}

int patch_at(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    const HANDLE h = win::handle_of(fd);
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(h, LARGE_INTEGER{}, &end, FILE_END)) return last_error();
    // What seeking to an offset beyond the signed range meets.
    if (offset > kLargestOffset) return ERROR_NEGATIVE_SEEK;
    // A positioned write on this handle moves the position past what it
    // wrote, so the former end, where the next chunk belongs, is set again.
    if (int err = write_loop(h, data, size, &offset)) return err;
    if (!::SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) return last_error();
    return 0;
}

int pread_full(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset, std::size_t& got) {
    got = 0;
    if (offset > kLargestOffset) return ERROR_NEGATIVE_SEEK;
    const HANDLE h = win::handle_of(fd);
    while (got < size) {
        const DWORD want = static_cast<DWORD>(std::min(size - got, kLargestCall));
        DWORD n = 0;
        OVERLAPPED o = at(offset + got);
        if (!::ReadFile(h, data + got, want, &n, &o)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF) break;  // a positioned read at or past the end
            return static_cast<int>(err);
        }
        if (n == 0) break;
        got += n;
    }
    return 0;
}

UniqueFd open_for_reading(const std::string& path, int& err) {
    win::UniqueHandle h = win::open_path(path, GENERIC_READ, win::kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!h) {
        err = last_error();
        return {};
    }
    return win::descriptor_of(std::move(h), err);
}

int file_size(int fd, bool& regular, std::uint64_t& size) {
    const HANDLE h = win::handle_of(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        regular = false;
        size = 0;
        return 0;
    }
    if (!::GetFileInformationByHandle(h, &info)) return last_error();
    regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return 0;
}

int not_a_file_error() { return ERROR_ACCESS_DENIED; }  // what opening a folder for reading answers

int not_regular_error() { return ERROR_INVALID_PARAMETER; }

int last_file_error() { return static_cast<int>(::GetLastError()); }

namespace {

// The identity of the file `h` is open on; a device or a pipe is neither a
// plain file nor a folder.
std::optional<FileId> id_of(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        const DWORD err = ::GetLastError();
        if (err != NO_ERROR) return std::nullopt;
        return FileId{};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    return win::file_id_of(info);
}

// Opened without any access, so that nothing is locked; a folder opens only
// with backup semantics.
std::optional<FileId> id_at(const std::string& path, DWORD flags) {
    win::UniqueHandle h = win::open_path(path, 0, win::kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags);
    if (!h) return std::nullopt;
    return id_of(h.get());
}

}  // namespace

std::optional<FileId> file_id(int fd) { return id_of(win::handle_of(fd)); }

std::optional<FileId> file_id(const std::string& path) { return id_at(path, 0); }

// A link there is opened as the link itself, which then is no plain file.
std::optional<FileId> entry_id(const std::string& path) { return id_at(path, FILE_FLAG_OPEN_REPARSE_POINT); }

// Nothing here waits on Windows: a named pipe with no server fails to open.
int open_for_reading(const std::string& path) {
    int err = 0;
    UniqueFd fd = open_for_reading(path, err);
    if (!fd) {
        ::SetLastError(static_cast<DWORD>(err));
        return -1;
    }
    return fd.release();
}

bool is_regular_file(const std::string& path) {
    // Opened without any access, so that links are followed and nothing is
    // locked; a folder opens only with backup semantics, and then says so.
    win::UniqueHandle h = win::open_path(path, 0, win::kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!h || ::GetFileType(h.get()) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(h.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace lv
