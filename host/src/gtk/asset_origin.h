// The private asset origin lumaveil://app: GET serves the embedded page
// files, POST to /__host/<command> carries the page's host calls.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "assets/assets.h"
#include "core/command.h"
#include "gtk/shell.h"

namespace lv::gtk {

// The most a host call's body may hold: a page's piece is 8 MiB.
inline constexpr std::size_t kBodyLimit = std::size_t{64} << 20;
inline constexpr std::string_view kBodyTooLarge = "вызов больше 64 MiB не принимается";

// Reads a request body from `in` to its end into `out`. A `declared` length
// (above 0) sizes `out` once and is read exactly, so a piece is copied only
// once; without one the buffer grows as it fills. False, with the stream's
// error text, when reading fails, or with kBodyTooLarge (and nothing kept)
// for a body, stated or not, over kBodyLimit: a stated one is refused unread.
bool read_request_body(GInputStream* in, goffset declared, Bytes& out, std::string& error);

class AssetOrigin {
public:
    AssetOrigin(std::span<const assets::Asset> table, shell::CommandHandler handler,
                std::string token);

    // Registers the scheme on `context` as secure and CORS-enabled. Before
    // any web view of the context loads.
    void attach(WebKitWebContext* context);
    // Only this view's page may call the host.
    void set_view(WebKitWebView* view) { view_ = view; }

private:
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void serve_asset(WebKitURISchemeRequest* request, const std::string& path);
    void serve_command(WebKitURISchemeRequest* request, const std::string& name);
    bool caller_allowed(WebKitURISchemeRequest* request) const;

    std::span<const assets::Asset> table_;
    shell::CommandHandler handler_;
    std::string token_;
    WebKitWebView* view_ = nullptr;
    // Test hook (LUMAVEIL_TEST_HOLD_START_PAGE_MS): hold the first answer of
    // /index.html this long, so a test can look at the window before the page
    // paints. Zero, the normal case, holds nothing.
    unsigned hold_start_page_ms_ = 0;
};

}  // namespace lv::gtk
