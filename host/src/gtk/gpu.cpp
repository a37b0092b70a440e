#include "gtk/gpu.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace lv::gtk {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("renderD")) continue;
        // A node this user cannot open leaves Mesa on the CPU all the same.
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        ::close(fd);
        return true;
    }
    return false;
}

Painting painting_for(bool render_node, std::string_view asked) {
    if (render_node) return Painting::gpu;
    if (asked == "gl") return Painting::gl_on_cpu;
    // Compositing a 1920×1080 frame on Mesa's rasteriser costs some 80–140 ms
    // of CPU over its threads, WebKit's CPU painting about 24 ms in all: GL
    // shows more frames only while most cores are idle, fewer on a busy or
    // small machine.
    return Painting::cpu;
}

PaintingSettings settings_for(Painting p) {
    switch (p) {
        case Painting::gpu: return {true, true};
        // GL canvases on Mesa's rasteriser draw the tunnel several times
        // slower than WebKit's CPU canvases, and crash in the render workers.
        case Painting::gl_on_cpu: return {true, false};
        case Painting::cpu: break;
    }
    return {false, false};
}

std::vector<std::pair<const char*, const char*>> environment_for(Painting p) {
    switch (p) {
        case Painting::gpu: return {};
        // Mesa is told not to look for a device it would not find anyway.
        case Painting::gl_on_cpu: return {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
        case Painting::cpu: break;
    }
    return {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
}

}  // namespace lv::gtk
