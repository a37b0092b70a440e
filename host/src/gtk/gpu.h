#pragma once
#include <filesystem>

namespace lv::gtk {

// Whether a graphics processor is offered to programs here: a DRM render node
// under `dri`. Without one, Mesa runs GL on the CPU.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace lv::gtk
