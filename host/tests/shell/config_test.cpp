// The configuration record: the values the window, the web view and the page
// rely on.
#include <gtest/gtest.h>

#include <sstream>

#include "config/app_config.h"

namespace {

TEST(AppConfig, IdentityAndMainWindow) {
    const lv::AppConfig c = lv::build_app_config();
    EXPECT_EQ(c.identity.product_name, "Lumaveil");
    EXPECT_EQ(c.identity.version, "1.0.0");
    // The three numeric parts must agree with the version string "1.0.0".
    EXPECT_EQ(c.identity.semver.major, 1u);
    EXPECT_EQ(c.identity.semver.minor, 0u);
    EXPECT_EQ(c.identity.semver.patch, 0u);
    EXPECT_EQ(c.identity.package_name, "lumaveil");

    const lv::WindowConfig& w = c.window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Lumaveil — аудиокнига-тоннель");
    EXPECT_EQ(w.size.width, 1200);
    EXPECT_EQ(w.size.height, 760);
    EXPECT_EQ(w.min_size.width, 700);
    EXPECT_EQ(w.min_size.height, 500);
    // No maximum size is set, and with centring off and no x the window's position is left unset.
    EXPECT_FALSE(w.max_size.has_value());
    EXPECT_FALSE(w.centre);
    EXPECT_FALSE(w.x.has_value());
    EXPECT_EQ(w.background.r, 5);
    EXPECT_EQ(w.background.g, 1);
    EXPECT_EQ(w.background.b, 10);
    EXPECT_EQ(w.background.a, 255);
    EXPECT_TRUE(w.resizable && w.decorations && w.focus_at_start && w.visible);
    EXPECT_FALSE(w.zoom_hotkeys || w.fullscreen || w.maximized || w.transparent || w.always_on_top);
    // The start page must be one of the embedded files.
    ASSERT_NE(lv::assets::find("/" + w.start_page), nullptr);
}

TEST(AppConfig, BrowserArgumentLineIsVerbatim) {
    const std::string& line = lv::build_app_config().window.additional_browser_args;
    // The length pins the exact line, so a doubled or trailing blank fails here even though the
    // split below ignores whitespace.
    EXPECT_EQ(line.size(), 234u);
    std::vector<std::string> args;
    std::istringstream in(line);
    // Stream extraction splits on any run of whitespace, so this step checks only the words and
    // their order. The rejoin below checks the spacing.
    for (std::string a; in >> a;) args.push_back(a);
    const std::vector<std::string> expected = {
        "--autoplay-policy=no-user-gesture-required",
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection",
        "--ignore-gpu-blocklist",
        "--enable-gpu-rasterization",
        "--enable-zero-copy",
        "--enable-accelerated-2d-canvas",
        "--force_high_performance_gpu",
    };
    EXPECT_EQ(args, expected);
    // Single blanks only: rejoining the seven gives the line back.
    std::string joined;
    for (const auto& a : expected) joined += (joined.empty() ? "" : " ") + a;
    EXPECT_EQ(line, joined);
}

TEST(AppConfig, SecurityAndPermissions) {
    const lv::AppConfig c = lv::build_app_config();
    EXPECT_FALSE(c.security.csp.has_value());
    EXPECT_FALSE(c.security.file_asset_protocol);
    EXPECT_TRUE(c.security.extra_headers.empty());
    EXPECT_EQ(c.permissions.window_pattern, "main");
    // Nine core groups must add up to 92 calls. Dialog calls stay ungranted while host commands
    // are allowed.
    EXPECT_EQ(c.permissions.core_groups.size(), 9u);
    EXPECT_EQ(c.permissions.total_core_calls(), 92);
    EXPECT_FALSE(c.permissions.dialog_calls_granted);
    EXPECT_TRUE(c.permissions.host_commands_allowed);
}

}  // namespace
