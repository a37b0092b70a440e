#pragma once
#include <filesystem>

namespace lv::gtk {

// Whether a graphics processor is offered to this process: a DRM render node
// under `dri` that it can open for reading and writing. Without one, Mesa runs
// GL on the CPU.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace lv::gtk
