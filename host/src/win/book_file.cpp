// A book write on Windows: the new file is created beside the target
// (temp_book.h), flushed to the device at the end and moved over the target
// with POSIX semantics where the system has them, else with MoveFileExW,
// write-through. Every name passes in the extended form
// (wide.h), so a book path longer than 260 characters is written like any.
#include "core/book_file.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/canonical_path.h"
#include "core/os_error.h"
#include "core/temp_book.h"
#include "win/handle.h"
#include "win/wide.h"

namespace lv {
namespace {

// The attributes a replacement carries over from the book it replaces. A
// read-only book is refused when it is opened for writing, before this.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::string folder_of(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return ".";
    return path.substr(0, cut + 1);  // "C:\" must keep its separator
}

// FileRenameInfoEx (Windows 10 1607), which these headers offer only to a
// build aimed at a single later release.
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool ends_in_separator(const std::string& path) { return path.back() == '\\' || path.back() == '/'; }

}  // namespace

// The new file is removed through its own handle while still held, so no
// other writer's clean-up meets it unheld; nothing else knows its name.
void discard(BookWriter::OpenBook& book) {
    if (book.file && !win::delete_on_close(win::handle_of(book.file.get()))) {
        const std::wstring temp = win::extended_path(book.temp);
        ::DeleteFileW(temp.c_str());
    }
    book.file.reset();
}

void release_bytes(BookWriter::OpenBook& book) {
    FILE_END_OF_FILE_INFO none{};
    ::SetFileInformationByHandle(win::handle_of(book.file.get()), FileEndOfFileInfo, &none, sizeof none);
}

std::optional<BookWriter::OpenBook> create_book_file(const std::string& target, const HandedOut* confine,
                                                     std::string& error) {
    BookWriter::OpenBook book;
    auto fail = [&](DWORD code) {
        error = os_error_text(static_cast<int>(code));
        return std::nullopt;
    };
    if (target.empty()) return fail(ERROR_PATH_NOT_FOUND);
    if (ends_in_separator(target)) return fail(ERROR_INVALID_NAME);  // no file name in it

    // The probe opens without truncating, so a folder, a read-only book or a
    // missing permission fails here with the system's own text and the old
    // book is not touched.
    DWORD kept = 0;
    win::UniqueHandle probe =
        win::open_path(target, GENERIC_WRITE, win::kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (probe) {
        // A device ("nul.lv", a pipe) would be destroyed by a file moved
        // over it rather than written to.
        if (::GetFileType(probe.get()) != FILE_TYPE_DISK) return fail(ERROR_INVALID_PARAMETER);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(probe.get(), &info)) return fail(::GetLastError());
        // Checked on the file just opened, so no other file can take the
        // name between the check and the write.
        if (confine && !confine->holds(win::file_id_of(info))) {
            error = std::string(kNotHandedOut);
            return std::nullopt;
        }
        // Said here as Windows' own open for writing says it, whoever runs
        // the host (wine lets root open a read-only file for writing).
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return fail(ERROR_ACCESS_DENIED);
        kept = info.dwFileAttributes & kKeptAttributes;
        // The name of the very file just checked, links followed: the move at
        // book_end goes over it and no other.
        auto name = win::final_path_of(probe.get(), target);
        if (!name) return fail(ERROR_INVALID_NAME);
        book.target = *name;
    } else {
        const DWORD why = ::GetLastError();
        if (why != ERROR_FILE_NOT_FOUND) return fail(why);
        book.target = canonical_path(target);
        if (confine && !confine->names(book.target)) {
            error = std::string(kNotHandedOut);
            return std::nullopt;
        }
    }
    probe.reset();

    const std::string folder = folder_of(book.target);
    remove_stale_temp_books(folder);
    int err = 0;
    book.file = create_temp_book(folder, 0, book.temp, err);
    if (!book.file) return fail(static_cast<DWORD>(err));
    if (kept) {
        FILE_BASIC_INFO basic{};  // zero times: left as they are
        basic.FileAttributes = kept;
        if (!::SetFileInformationByHandle(win::handle_of(book.file.get()), FileBasicInfo, &basic, sizeof basic)) {
            const DWORD why = ::GetLastError();
            discard(book);
            return fail(why);
        }
    }
    return book;
}

// The move over the target with POSIX semantics, through the new file's own
// handle: it replaces a book that a reader still holds open (sharing
// deletion, as every reader here does), and the reader keeps the old bytes.
// False when the system or the volume does not offer it.
bool posix_replace(HANDLE file, const std::wstring& target) {
    const std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<unsigned char> room(size, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    return ::SetFileInformationByHandle(file, kRenameInfoEx, info, static_cast<DWORD>(size));
}

int put_in_place(BookWriter::OpenBook& book) {
    const HANDLE file = win::handle_of(book.file.get());
    if (!::FlushFileBuffers(file)) return static_cast<int>(::GetLastError());
    // Moved while still held, for the same reason as in discard(); the
    // handle shares deletion, which is what a move needs of it. Where POSIX
    // semantics are missing, MoveFileExW refuses a target that is open.
    const std::wstring from = win::extended_path(book.temp);
    const std::wstring to = win::extended_path(book.target);
    if (!posix_replace(file, to) &&
        !::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return static_cast<int>(::GetLastError());
    }
    book.file.reset();
    return 0;
}

}  // namespace lv
