#include "win/handle.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <vector>

#include "win/wide.h"

namespace lv::win {

UniqueHandle open_path(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    const std::wstring name = extended_path(path);
    return UniqueHandle(::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

namespace {

// The file's name on its volume ("\dir\file", or "\server\share\dir\file"
// on a share) after the volume part of the name it was opened by (which a
// link onto another drive would make wrong: only wine comes this way).
std::optional<std::wstring> name_on_volume(HANDLE h, std::string_view opened_as) {
    const std::wstring opened = extended_path(opened_as);
    std::wstring volume;
    if (opened.starts_with(L"\\\\?\\UNC\\")) {
        volume = L"\\\\?\\UNC";
    } else if (opened.size() >= 6 && opened.starts_with(L"\\\\?\\") && opened[5] == L':') {
        volume = opened.substr(0, 6);
    } else {
        return std::nullopt;
    }
    std::vector<unsigned char> room(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    if (!::GetFileInformationByHandleEx(h, FileNameInfo, room.data(), static_cast<DWORD>(room.size()))) {
        return std::nullopt;
    }
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(room.data());
    return volume + std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

}  // namespace

std::optional<std::string> final_path_of(HANDLE h, std::string_view opened_as) {
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD need = ::GetFinalPathNameByHandleW(h, nullptr, 0, kFlags);
    std::wstring name(need, L'\0');
    const DWORD n = need ? ::GetFinalPathNameByHandleW(h, name.data(), need, kFlags) : 0;
    if (n > 0 && n < need) {
        name.resize(n);
    } else if (auto on_volume = name_on_volume(h, opened_as)) {
        // wine gives no final name longer than 260 characters (ERROR_MORE_DATA
        // whatever the room); its name on the volume it does give.
        name = std::move(*on_volume);
    } else {
        return std::nullopt;
    }
    return narrow(plain_path(std::move(name)));
}

bool delete_on_close(HANDLE h) {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

UniqueFd descriptor_of(UniqueHandle file, int& err) {
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), _O_BINARY);
    if (fd < 0) {
        err = ERROR_TOO_MANY_OPEN_FILES;
        return {};
    }
    file.release();
    err = 0;
    return UniqueFd(fd);
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

FileId file_id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, !folder && !link,
                  folder && !link};
}

}  // namespace lv::win
