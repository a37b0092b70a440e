// New book files on Windows. The writer's open handle is its lock: it shares
// reading and deleting but not writing, and the clean-up opens a leftover
// with no sharing at all, which fails while any writer still holds it. A
// file is created and opened in one step, so no moment exists in which it
// is there unheld.
#include "core/temp_book.h"

#include <windows.h>

#include "win/handle.h"
#include "win/wide.h"

namespace lv {
namespace {

// Access to the new file: written, read back by nobody but allowed to be,
// and removable or renamed through its own handle.
constexpr DWORD kWriterAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
constexpr DWORD kWriterShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
    return folder + "\\" + name;
}

}  // namespace

UniqueFd create_temp_book(const std::string& folder, mode_t, std::string& path, int& err) {
    for (int attempt = 0; attempt <= 100; ++attempt) {
        path = joined(folder, temp_book_name());
        win::UniqueHandle h = win::open_path(path, kWriterAccess, kWriterShare, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (h) return win::descriptor_of(std::move(h), err);
        err = static_cast<int>(::GetLastError());
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return {};
    }
    err = ERROR_FILE_EXISTS;
    return {};
}

void remove_stale_temp_books(const std::string& folder) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = win::extended_path(joined(folder, "*"));
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const auto name = win::narrow(entry.cFileName);
        if (!name || !is_temp_book_name(*name)) continue;
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        // No sharing: refused while a live writer (or anyone) has it open.
        win::UniqueHandle h = win::open_path(joined(folder, *name), DELETE, 0, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT);
        if (!h) continue;
        // Still a plain file: the name may have been taken meanwhile. The
        // handle removes what it opened, so nothing else can take its place.
        FILE_ATTRIBUTE_TAG_INFO held{};
        if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &held, sizeof held) ||
            (held.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            continue;
        }
        win::delete_on_close(h.get());
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
}

}  // namespace lv
