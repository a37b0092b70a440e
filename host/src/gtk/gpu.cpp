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
    // GL compositing shows about 2.5 times the frames of CPU painting here,
    // but in one window run of four a 1080p video in the overlay stood still
    // under it, so it is not the default until that is understood.
    if (asked == "gl") return Painting::gl_on_cpu;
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
        // The compositor and the canvases take and free frame-sized buffers
        // every frame; glibc would hand each back to the system and fault it
        // in afresh, page by page, which costs more than the compositing
        // itself (one fill: 17 frames a second against 57). Blocks of up to
        // 32 MiB stay in the heap, and up to 64 MiB free at its top. (glibc's
        // own names for these; GLIBC_TUNABLES would override a user's.)
        case Painting::gl_on_cpu:
            return {{"LIBGL_ALWAYS_SOFTWARE", "1"},
                    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
                    {"MALLOC_MMAP_THRESHOLD_", "33554432"},
                    {"MALLOC_TRIM_THRESHOLD_", "67108864"}};
        case Painting::cpu: break;
    }
    return {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
}

}  // namespace lv::gtk
