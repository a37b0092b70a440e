#include "core/canonical_path.h"

#include <cstdlib>
#include <memory>

namespace lv {
namespace {

std::string resolved(const char* path, bool& ok) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(path, nullptr), &std::free);
    ok = r != nullptr;
    return ok ? std::string(r.get()) : std::string();
}

}  // namespace

std::string canonical_path(const std::string& path) {
    if (path.empty()) return path;
    bool ok = false;
    std::string whole = resolved(path.c_str(), ok);
    if (ok) return whole;
    // Not there (yet): its folder, resolved, and the name as given. A name
    // that is "." or ".." or empty (a trailing slash) names no new file.
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return path;
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = resolved(folder.c_str(), ok);
    if (!ok) return path;
    if (base.back() != '/') base += '/';
    return base + name;
}

}  // namespace lv
