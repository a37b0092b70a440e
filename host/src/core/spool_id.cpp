// The form of a recording's id, shared by every system's spool: the page names
// spools only by these ids, so one that is not of this form is never a folder.
#include <algorithm>

#include "core/spool.h"

namespace lv {

bool is_spool_id(std::string_view name) {
    const auto p = kSpoolIdPrefix;
    if (!name.starts_with(p) || name.size() > 64 || name.size() == p.size()) return false;
    return std::all_of(name.begin() + p.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
}

}  // namespace lv
