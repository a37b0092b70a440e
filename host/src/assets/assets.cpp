/*
 * Finds an embedded asset by exact key with a linear scan; null when absent.
 */
#include "assets/assets.h"

namespace lv::assets {

const Asset* find(std::string_view key) {
    for (const Asset& a : table()) {
        if (a.key == key) return &a;
    }
    return nullptr;
}

}  // namespace lv::assets
