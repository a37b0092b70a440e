#include "gtk/gpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(Gpu, ARenderNodeIsWhatCounts) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool want;
    };
    const Case cases[] = {
        {"no entries", {}, false},
        {"a display card only", {"card0", "by-path"}, false},
        {"a render node", {"card0", "renderD128"}, true},
        {"a render node alone", {"renderD129"}, true},
        {"a near miss", {"render", "xrenderD128"}, false},
    };
    for (const Case& c : cases) {
        const fs::path dir = fs::path(testing::TempDir()) / ("lv-dri-" + std::string(c.name));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const std::string& e : c.entries) std::ofstream(dir / e).put('x');
        EXPECT_EQ(lv::gtk::has_render_node(dir), c.want) << c.name;
        fs::remove_all(dir);
    }
    EXPECT_FALSE(lv::gtk::has_render_node(fs::path(testing::TempDir()) / "lv-no-such-dri")) << "no folder at all";
}
