// The one fixed application configuration compiled into the host: identity,
// the main window and its web view, security, the page's permissions, the
// embedded assets and the icon. Nothing of it is read at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"

namespace lv {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release;     // empty: none
    std::string build_metadata;  // empty: none
};

struct Identity {
    std::string product_name;
    std::string version;
    SemVer semver;
    std::string identifier;  // reverse-domain application id
    std::string description;
    std::string package_name;
    std::vector<std::string> authors;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Size {
    int width = 0, height = 0;
};

// Window settings as the product defines them, whatever the shell.
//
// Which of them the GTK / WebKitGTK shell cannot put into effect:
//   setting                          why
//   window shadow                    drawn by the window manager (or GTK's own
//                                    client-side frame); no per-window switch
//   form autofill                    WebKitGTK has no autofill
//   content protection               X11 has no capture protection
//   browser extensions               WebKitGTK has no browser extensions (and
//                                    the shell loads no web-process extension)
//   encrypted-scheme asset origin    one form only: lumaveil://app
//   background throttling, theme,    left unset, so the web view's and the
//   scroll-bar style, dev tools      system's defaults apply anyway
//   window effects, class name,      no GTK equivalent in use here
//   overflow prevention
//   the macOS/iOS-only rows          (title-bar style, hidden title, first-
//                                    click activation, link previews, input
//                                    accessory view, traffic lights, tabbing
//                                    id, data-store id, activity, scene id)
//   additional browser arguments     WebKitGTK takes no browser command line;
//                                    the shell maps what it can (see below)
// Browser arguments on WebKitGTK:
//   --autoplay-policy=no-user-gesture-required
//                                    media-playback-requires-user-gesture off
//                                    and the view's autoplay policy ALLOW
//   --force_high_performance_gpu, --ignore-gpu-blocklist
//                                    hardware-acceleration-policy ALWAYS (no
//                                    adapter choice, no block list to ignore)
//   --enable-accelerated-2d-canvas   enable-2d-canvas-acceleration on
//   --enable-gpu-rasterization       GPU painting follows from ALWAYS; no switch
//   (all three only where a graphics processor is offered, a DRM render
//   node; without one the shell paints on the CPU: policy NEVER, canvas
//   acceleration off, WebKit's CPU painting)
//   --enable-zero-copy               none
//   --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection
//                                    Edge-only features WebKitGTK lacks anyway
// Everything else is put into effect by the shell.
struct WindowConfig {
    std::string label;
    std::string start_page;  // key in the asset table, without the slash
    std::string title;
    Size size;
    Size min_size;
    std::optional<Size> max_size;
    std::optional<int> x, y;  // none: the system places the window
    Rgba background;
    std::string additional_browser_args;

    bool create_at_start = true;
    bool shell_file_drop_handling = true;  // drops are the shell's, never the page's
    bool resizable = true;
    bool maximizable = true, minimizable = true, closable = true;
    bool focus_at_start = true, focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool autofill = true;
    bool centre = false;
    bool fullscreen = false, maximized = false;
    bool transparent = false;
    bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool private_browsing = false;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool encrypted_scheme_origin = false;
    bool scripts_disabled = false;
    std::optional<bool> devtools;             // unset: shell default
    std::optional<std::string> theme;          // unset: follows the system
    std::optional<std::string> throttling;     // unset: web view default
    std::optional<std::string> user_agent;     // unset
    std::optional<std::string> data_folder;    // unset
    std::optional<std::string> proxy;          // none
};

struct SecurityConfig {
    std::optional<std::string> csp;      // none: the asset origin sends no policy
    std::optional<std::string> dev_csp;  // none
    bool freeze_prototype = false;
    bool file_asset_protocol = false;  // files on disk only through read_file_range
    std::vector<std::pair<std::string, std::string>> extra_headers;  // none
    std::string bridge_pattern;  // "plain": calls go straight to the host
};

// Which calls the page may make. Here it reduces to: the host commands are
// always allowed, and nothing of the dialog facility is reachable.
struct PermissionSummary {
    struct Group {
        std::string facility;
        int calls;
    };
    std::string window_pattern;  // glob over window labels
    bool local_origin_only = true;
    std::vector<Group> core_groups;  // the shell's default groups, 92 calls
    bool dialog_calls_granted = false;
    bool host_commands_allowed = true;
    int total_core_calls() const;
};

struct AppConfig {
    Identity identity;
    WindowConfig window;  // the only window
    SecurityConfig security;
    bool global_bridge = true;
    PermissionSummary permissions;
    std::span<const assets::Asset> assets;
    std::span<const std::uint8_t> icon_png;
    Size icon_size;
    std::string page_folder;  // build-only: where the assets came from
};

// Builds the record; runs on the context thread at start-up.
AppConfig build_app_config();

}  // namespace lv
