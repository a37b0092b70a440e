/*
 * Reports total physical memory through the platform's own call: GlobalMemoryStatusEx on Windows,
 * page count times page size elsewhere.
 */
#include "core/machine_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lv {

std::optional<std::uint64_t> machine_memory() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // The call requires dwLength to be set to the structure's size.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
#endif
}

}  // namespace lv
