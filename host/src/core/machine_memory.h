// The machine's physical memory, so that the page can tell before a render
// whether the tracks it must decode whole fit.
#pragma once

#include <cstdint>
#include <optional>

namespace lv {

// Bytes of physical memory, or nothing when the system does not say.
std::optional<std::uint64_t> machine_memory();

}  // namespace lv
