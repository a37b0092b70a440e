// Canonical paths on Windows: the name the system itself gives an open file
// (links and junctions followed, the letters' case as stored), without the
// "\\?\" that the system's answer starts with.
#include "core/canonical_path.h"

#include <windows.h>

#include <optional>

#include "win/handle.h"

namespace lv {
namespace {

std::optional<std::string> final_path(std::string_view path) {
    win::UniqueHandle h = win::open_path(path, 0, win::kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (!h) return std::nullopt;
    return win::final_path_of(h.get(), path);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string canonical_path(const std::string& path) {
    if (path.empty()) return path;
    if (auto whole = final_path(path)) return *whole;
    // Not there (yet): its folder, resolved, and the name as given. A name
    // that is "." or ".." or empty (a trailing separator) names no new file.
    const auto cut = path.find_last_of("\\/");
    const bool drive_relative = cut == std::string::npos && path.size() > 2 && path[1] == ':';
    const std::size_t name_at = cut != std::string::npos ? cut + 1 : drive_relative ? 2 : 0;
    const std::string name = path.substr(name_at);
    if (name.empty() || name == "." || name == "..") return path;
    // The folder keeps its separator, so that "C:\" stays the root and does
    // not become the current folder of drive C.
    const std::string folder = name_at == 0 ? "." : path.substr(0, name_at);
    auto base = final_path(folder);
    if (!base) return path;
    if (!is_separator(base->back())) *base += '\\';
    return *base + name;
}

}  // namespace lv
