#pragma once
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace lv::gtk {

// Whether a graphics processor is offered to this process: a DRM render node
// under `dri` that it can open for reading and writing. Without one, Mesa runs
// GL on the CPU.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// How the web view paints.
enum class Painting {
    gpu,        // a graphics processor: GL compositing and GL canvases
    cpu,        // no GL: WebKit's CPU painting, layers composited on the CPU
    gl_on_cpu,  // GL compositing on Mesa's software rasteriser, canvases on the CPU
};

// The choice: `asked` ("cpu" or "gl", from LUMAVEIL_PAINTING) when there is
// no render node, CPU painting by default; the graphics processor where there is.
Painting painting_for(bool render_node, std::string_view asked);

// What the choice asks of the engine's settings.
struct PaintingSettings {
    bool accelerated;       // hardware-acceleration policy ALWAYS (else NEVER)
    bool canvas_on_gl;      // 2D canvas acceleration
};
PaintingSettings settings_for(Painting p);

// The environment the choice needs in this process before GTK starts; the web
// process inherits it. Names and values; a value the user set stays.
std::vector<std::pair<const char*, const char*>> environment_for(Painting p);

}  // namespace lv::gtk
