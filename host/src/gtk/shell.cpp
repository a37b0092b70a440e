// The main window and its web view, put together from the configuration.
#include "gtk/shell.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/asset_origin.h"
#include "gtk/bridge_script.h"
#include "gtk/gpu.h"
#include "gtk/item_listener.h"
#include "gtk/main_thread.h"
#include "gtk/mpris.h"
#include "gtk/web_process.h"

namespace lv::shell {
namespace {

using gtk::AssetOrigin;

// The web view never leaves the asset origin and opens no other window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (gtk::on_page_origin(uri)) return FALSE;  // the default: go ahead
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

// Naming the output devices is all the page asks for; nothing else is granted.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

GdkRGBA rgba(const Rgba& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

void set_background(GtkWidget* window, const Rgba& c) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.r, c.g, c.b,
                  c.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

void set_icon(GtkWindow* window, std::span<const std::uint8_t> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    }
    g_object_unref(loader);
}

void apply_window_settings(GtkWindow* window, const WindowConfig& w) {
    gtk_window_set_title(window, w.title.c_str());
    gtk_window_set_default_size(window, w.size.width, w.size.height);
    GdkGeometry geometry{};
    int hints = GDK_HINT_MIN_SIZE;
    geometry.min_width = w.min_size.width;
    geometry.min_height = w.min_size.height;
    if (w.max_size) {
        hints |= GDK_HINT_MAX_SIZE;
        geometry.max_width = w.max_size->width;
        geometry.max_height = w.max_size->height;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
    gtk_window_set_position(window, w.centre ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    if (w.x && w.y) gtk_window_move(window, *w.x, *w.y);
    gtk_window_set_resizable(window, w.resizable);
    gtk_window_set_decorated(window, w.decorations);
    gtk_window_set_deletable(window, w.closable);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_focus_on_map(window, w.focus_at_start);
    gtk_window_set_accept_focus(window, w.focusable);
    gtk_window_set_keep_above(window, w.always_on_top);
    gtk_window_set_keep_below(window, w.always_on_bottom);
    if (w.all_workspaces) gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar);
    if (w.fullscreen) gtk_window_fullscreen(window);
    if (w.maximized) gtk_window_maximize(window);
    if (!w.maximizable || !w.minimizable) {
        // The window manager draws these buttons; tell it which functions to offer.
        g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            auto* cfg = static_cast<const WindowConfig*>(data);
            int f = GDK_FUNC_MOVE | GDK_FUNC_CLOSE | GDK_FUNC_RESIZE;
            if (cfg->maximizable) f |= GDK_FUNC_MAXIMIZE;
            if (cfg->minimizable) f |= GDK_FUNC_MINIMIZE;
            gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(f));
        }), const_cast<WindowConfig*>(&w));
    }
}

void set_feature(WebKitSettings* settings, WebKitFeatureList* all, std::string_view id) {
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (id == webkit_feature_get_identifier(f)) {
            webkit_settings_set_feature_enabled(settings, f, TRUE);
            return;
        }
    }
}

WebKitSettings* web_settings(const WindowConfig& w, gtk::Painting painting) {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_enable_javascript(s, !w.scripts_disabled);
    if (w.devtools) webkit_settings_set_enable_developer_extras(s, *w.devtools);
    if (w.user_agent) webkit_settings_set_user_agent(s, w.user_agent->c_str());
    // What the browser argument line asks for, as far as WebKitGTK has it.
    webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
    const gtk::PaintingSettings paint = gtk::settings_for(painting);
    webkit_settings_set_hardware_acceleration_policy(
        s, paint.accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(s, paint.canvas_on_gl);
    // The page's platform: media, sound, recording, encoding, devices, workers.
    webkit_settings_set_enable_media(s, TRUE);
    webkit_settings_set_enable_webaudio(s, TRUE);
    webkit_settings_set_enable_media_stream(s, TRUE);
    webkit_settings_set_enable_mediasource(s, TRUE);
    webkit_settings_set_enable_media_capabilities(s, TRUE);
    webkit_settings_set_enable_html5_local_storage(s, TRUE);
    webkit_settings_set_enable_fullscreen(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (std::string_view id : {"MediaDevices", "MediaRecorder", "WebCodecsVideo", "WebCodecsAudio",
                                "OffscreenCanvas", "OffscreenCanvasInWorkers"}) {
        set_feature(s, all, id);
    }
    webkit_feature_list_unref(all);
    return s;
}

// WebKit keeps web data in a folder named after the program; that name is now
// the application id, so the folder the settings were always kept in is named
// explicitly.
WebKitWebContext* web_context(const Identity& id) {
    gchar* data = g_build_filename(g_get_user_data_dir(), id.package_name.c_str(), nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), id.package_name.c_str(), nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data, "base-cache-directory", cache, nullptr);
    g_free(data);
    g_free(cache);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

struct Shell {
    const AppConfig& config;
    AssetOrigin origin;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<gtk::Mpris> player;
};

// The desktop's player controls: the page reports what plays through the
// bridge's media() (a script message), and the player's requests reach the
// page as a "lumaveil-media" event.
void link_player(Shell& shell, WebKitUserContentManager* content) {
    shell.player = gtk::Mpris::start(
        shell.config.identity,
        [&shell](const std::string& request) {
            if (shell.view == nullptr) return;
            const std::string js =
                "window.dispatchEvent(new CustomEvent('lumaveil-media', { detail: " + request + " }));";
            webkit_web_view_evaluate_javascript(shell.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        },
        [&shell] {
            if (shell.window != nullptr) gtk_window_present(GTK_WINDOW(shell.window));
        });
    if (!shell.player) return;
    gtk::keep_web_process_off_bus();
    webkit_user_content_manager_register_script_message_handler(content, gtk::kPlayerMessages);
    g_signal_connect(content, (std::string("script-message-received::") + gtk::kPlayerMessages).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (!jsc_value_is_string(value)) return;
                         gchar* json = jsc_value_to_string(value);
                         static_cast<Shell*>(data)->player->report(json);
                         g_free(json);
                     }),
                     &shell);
}

void allow_automation(WebKitWebContext* context, Shell* shell) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         auto* sh = static_cast<Shell*>(data);
                         const Identity& id = sh->config.identity;
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, id.product_name.c_str());
                         webkit_application_info_set_version(info, id.semver.major, id.semver.minor,
                                                             id.semver.patch);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         // The one window is the session's browsing context.
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                                              return static_cast<Shell*>(d)->view;
                                          }),
                                          sh);
                     }),
                     shell);
}

}  // namespace

std::optional<std::string> run(const AppConfig& config, CommandHandler handler, const HandedOut& files,
                               const Options& options) {
    gtk::adopt_main_thread();
    // Before GTK starts, which loads GL; the web process inherits it.
    // LUMAVEIL_TEST_DRI_DIR: the folder looked at instead of /dev/dri;
    // LUMAVEIL_PAINTING=cpu|gl: the choice where no render node opens.
    const char* dri = std::getenv("LUMAVEIL_TEST_DRI_DIR");
    const char* asked = std::getenv("LUMAVEIL_PAINTING");
    const gtk::Painting painting =
        gtk::painting_for(gtk::has_render_node(dri && *dri ? dri : "/dev/dri"), asked ? asked : "");
    for (const auto& [name, value] : gtk::environment_for(painting)) g_setenv(name, value, FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::string("cannot open display") + (display && *display ? std::string(": ") + display : "");
    }
    // The application id names the window's class (X11's WM_CLASS, Wayland's
    // app id), so the desktop matches the window with its desktop entry.
    g_set_prgname(config.identity.identifier.c_str());
    gdk_set_program_class(config.identity.identifier.c_str());
    g_set_application_name(config.identity.product_name.c_str());
    const WindowConfig& w = config.window;

    std::string token;
    try {
        token = gtk::new_bridge_token();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    Shell shell{config, AssetOrigin(config.assets, std::move(handler), token), nullptr, nullptr, nullptr};
    std::string error;
    const auto items = gtk::ItemListener::start(files, std::string(gtk::kOrigin), error);
    if (!items) return error;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Before the first web process starts, which must not find the session bus.
    link_player(shell, content);

    WebKitWebContext* context = web_context(config.identity);
    shell.origin.attach(context);
    if (options.automation) allow_automation(context, &shell);
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) { webkit_download_cancel(d); }),
                     nullptr);

    std::string script = gtk::bridge_script(token, items->base());
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    WebKitSettings* settings = web_settings(w, painting);
    // Media with sound may start without a user gesture (the default lets
    // only silent media do so).
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, "website-policies", policies,
                                              "is-controlled-by-automation", gboolean(options.automation),
                                              nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_unref(content);
    shell.origin.set_view(shell.view);

    GdkRGBA background = rgba(w.background);
    webkit_web_view_set_background_color(shell.view, &background);
    // WebKitGTK binds no zoom keys of its own; the level simply stays at 1.
    webkit_web_view_set_zoom_level(shell.view, 1.0);
    // Drops belong to the shell, and the shell takes none: with the web view
    // no drop site, a drag over the window is refused and the page sees none
    // of its events.
    gtk_drag_dest_unset(GTK_WIDGET(shell.view));
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(shell.view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return static_cast<GtkWidget*>(nullptr);
    }), nullptr);
    g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission), nullptr);

    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(shell.window);
    apply_window_settings(window, w);
    set_background(shell.window, w.background);
    set_icon(window, config.icon_png);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    // The web view hands over whole frames; drawn through GTK's own back
    // buffer, each frame also costs the X server a window-sized pixmap, which
    // an X server whose heap has grown faults in afresh every frame (under
    // Xvfb one start in four or five then showed 15 frames a second, not 55).
    // Only under GL compositing, where it was measured.
    if (painting == gtk::Painting::gl_on_cpu) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_set_double_buffered(shell.window, FALSE);
        gtk_widget_set_double_buffered(GTK_WIDGET(shell.view), FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The page names the open book in its title; an empty title leaves the
    // one shown.
    g_signal_connect(shell.view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* shown = static_cast<GtkWindow*>(data);
        const char* t = webkit_web_view_get_title(view);
        if (t != nullptr && *t != '\0') gtk_window_set_title(shown, t);
    }), window);

    std::string start = std::string(gtk::kOrigin) + "/" + w.start_page;
    gtk::reload_after_web_process_end(shell.view, start.c_str(), options.page_lost);
    webkit_web_view_load_uri(shell.view, start.c_str());
    if (w.create_at_start && w.visible) gtk_widget_show_all(shell.window);
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
    gtk_main();
    return std::nullopt;
}

}  // namespace lv::shell
