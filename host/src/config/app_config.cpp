/*
 * Builds the one fixed configuration record from literals and the generated asset and icon tables,
 * and sums the page's permitted core calls. Only the fields set here differ from the struct
 * initialisers. The asset and icon members are spans over the generated tables.
 */
#include "config/app_config.h"

#include <numeric>

namespace lv {

// Folds the groups' call counts starting from 0; with the groups set below that is
// 8+4+5+22+8+1+12+4+28 = 92, and an empty list gives 0.
int PermissionSummary::total_core_calls() const {
    return std::accumulate(core_groups.begin(), core_groups.end(), 0,
                           [](int n, const Group& g) { return n + g.calls; });
}

AppConfig build_app_config() {
    AppConfig c;

    c.identity.product_name = "Lumaveil";
    c.identity.version = "1.0.0";
    // Must agree with the version string above; the empty pre-release and build metadata mean
    // none.
    c.identity.semver = SemVer{1, 0, 0, "", ""};
    c.identity.identifier = LV_APP_ID;  // from the build, which names the desktop files after it
    c.identity.description = "Lumaveil — плеер аудиокниг с визуализацией-тоннелем";
    c.identity.package_name = "lumaveil";

    WindowConfig& w = c.window;
    w.label = "main";
    // Written without the leading slash that asset keys carry, e.g. "/index.html".
    w.start_page = "index.html";
    w.title = "Lumaveil — аудиокнига-тоннель";
    w.size = {1200, 760};
    w.min_size = {700, 500};
    // Alpha 255 makes the background fully opaque.
    w.background = {5, 1, 10, 255};
    // One space-separated string; the WebKitGTK shell maps only some of these flags, as
    // WindowConfig's table lists.
    w.additional_browser_args =
        "--autoplay-policy=no-user-gesture-required "
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
        "--ignore-gpu-blocklist --enable-gpu-rasterization --enable-zero-copy "
        "--enable-accelerated-2d-canvas --force_high_performance_gpu";
    // Every flag keeps the value given in WindowConfig's initialisers.

    c.security.bridge_pattern = "plain";

    c.permissions.window_pattern = "main";
    c.permissions.core_groups = {
        {"app", 8},   {"event", 4},    {"image", 5},    {"menu", 22},   {"path", 8},
        {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
    };

    c.assets = assets::table();
    c.icon_png = assets::icon_png();
    // Must match the generated icon, which is 64 x 64.
    c.icon_size = {64, 64};
    // Build-only; nothing reads this folder at run time.
    c.page_folder = "../ui";
    return c;
}

}  // namespace lv
