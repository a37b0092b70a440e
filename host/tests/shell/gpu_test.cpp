/*
 * Tests the graphics choice in gtk/gpu. The first test builds a throwaway device folder for each
 * case and asks has_render_node whether it holds a usable render node, running the check as a
 * non-root user. The second test passes whether a render node exists, plus a requested word, to
 * painting_for. It then checks the chosen Painting, the two flags settings_for derives from it,
 * and the exact environment pairs environment_for returns, in order.
 */
#include "gtk/gpu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The answer as an ordinary user gets it. Root opens any file whatever its
// mode, so as root the check runs in a child that has given up root first.
bool as_user(const fs::path& dir) {
    // A non-root caller already gets the ordinary user's answer, so no child is needed.
    if (geteuid() != 0) return lv::gtk::has_render_node(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        // The group is dropped before the user, because after setuid the child can no longer
        // change its group. Exit code 2 marks a failed drop and is kept apart from the 0 and 1
        // answers.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(lv::gtk::has_render_node(dir) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop root for the check";
    // Any other ending, such as exit 2 or a signal, counts as no render node.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

TEST(Gpu, ARenderNodeCountsOnlyWhenItOpensForReadingAndWriting) {
    // An entry: its name, and its mode; a negative mode makes it a dangling
    // symlink (a node that is gone). The files belong to whoever runs the test,
    // so the modes shut out the owner too: the check must hold for root and not.
    struct Entry {
        std::string name;
        int mode;
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool want;
    };
    // Only names beginning exactly with renderD count, and the node must open for both reading and
    // writing. One good node is enough even beside a closed one.
    const Case cases[] = {
        {"no entries", {}, false},
        {"a display card only", {{"card0", 0666}, {"by-path", 0666}}, false},
        {"a render node", {{"card0", 0666}, {"renderD128", 0666}}, true},
        {"a near miss", {{"render", 0666}, {"xrenderD128", 0666}}, false},
        {"a render node the user may only read", {{"renderD128", 0444}}, false},
        {"a render node the user may not open", {{"renderD128", 0000}}, false},
        {"a render node that is gone", {{"renderD128", -1}}, false},
        {"a closed node beside a good one", {{"renderD128", 0000}, {"renderD129", 0666}}, true},
    };
    for (const Case& c : cases) {
        const fs::path dir = fs::path(testing::TempDir()) / ("lv-dri-" + std::string(c.name));
        // Clears leftovers from an earlier run, since create_symlink fails on a name that already
        // exists.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Mode 0755 lets the unprivileged child enter and list the folder whatever the umask.
        fs::permissions(dir, fs::perms(0755));
        for (const Entry& e : c.entries) {
            if (e.mode < 0) {
                fs::create_symlink(dir / "missing", dir / e.name);
                continue;
            }
            // Writes one byte, then chmod sets the exact mode, unaffected by umask.
            std::ofstream(dir / e.name).put('x');
            ASSERT_EQ(chmod((dir / e.name).c_str(), static_cast<mode_t>(e.mode)), 0);
        }
        EXPECT_EQ(as_user(dir), c.want) << c.name;
        fs::remove_all(dir);
    }
    // A folder that does not exist counts as having no render node.
    EXPECT_FALSE(as_user(fs::path(testing::TempDir()) / "lv-no-such-dri")) << "no folder at all";
}

TEST(Gpu, ThePaintingChoiceSetsTheEngineAndTheEnvironmentTogether) {
    using lv::gtk::Painting;
    using Env = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        bool render_node;
        const char* asked;
        Painting want;
        bool accelerated, canvas_on_gl;
        Env env;
    };
    const Env cpu_canvases = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}};
    const Env gl_on_cpu = {{"LIBGL_ALWAYS_SOFTWARE", "1"},
                           {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
                           {"MALLOC_MMAP_THRESHOLD_", "33554432"},
                           {"MALLOC_TRIM_THRESHOLD_", "67108864"}};
    // A render node means gpu whatever word is asked. Without one, only the exact word "gl" picks
    // gl_on_cpu; "GL " with its case and trailing blank falls back to cpu.
    const Case cases[] = {
        {"a graphics processor", true, "", Painting::gpu, true, true, {}},
        {"a graphics processor whatever is asked", true, "cpu", Painting::gpu, true, true, {}},
        {"none: the default", false, "", Painting::cpu, false, false, cpu_canvases},
        {"none, CPU asked", false, "cpu", Painting::cpu, false, false, cpu_canvases},
        {"none, GL asked", false, "gl", Painting::gl_on_cpu, true, false, gl_on_cpu},
        {"none, a word it does not know", false, "GL ", Painting::cpu, false, false, cpu_canvases},
    };
    for (const Case& c : cases) {
        const Painting p = lv::gtk::painting_for(c.render_node, c.asked);
        EXPECT_EQ(p, c.want) << c.name;
        const lv::gtk::PaintingSettings s = lv::gtk::settings_for(p);
        EXPECT_EQ(s.accelerated, c.accelerated) << c.name;
        EXPECT_EQ(s.canvas_on_gl, c.canvas_on_gl) << c.name;
        Env env;
        // Copying the pairs into a vector makes the comparison check their order and values, not
        // just membership.
        for (const auto& [k, v] : lv::gtk::environment_for(p)) env.emplace_back(k, v);
        EXPECT_EQ(env, c.env) << c.name;
    }
}
