// Answers, by its exit code, whether the host would paint on the GPU here:
// 0 when it finds a render node it can open, 1 when it paints on the CPU.
// The end-to-end tests ask this instead of repeating the host's rule. An
// argument names a folder to look in instead of /dev/dri.
#include "gtk/gpu.h"

int main(int argc, char** argv) {
    return (argc > 1 ? lv::gtk::has_render_node(argv[1]) : lv::gtk::has_render_node()) ? 0 : 1;
}
