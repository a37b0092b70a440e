/*
 * Reloads the start page when the view's web process ends without being asked to, and shows a
 * static notice instead when it ends again while reloading or soon after.
 * reload_after_web_process_end hangs one Watch on the view, shared by both handlers and freed with
 * the view. on_terminated sets notice_due before reloading; on_load_changed, once that load
 * finishes, clears it, stamps reloaded_at and asks the page's flash to show a message.
 */
#include "gtk/web_process.h"

#include <string>

namespace lv::gtk {
namespace {

// A page that ends again while it is being loaded again, or this soon after,
// is taken for one that cannot run here.
constexpr gint64 kAgainWithinUs = 30 * G_USEC_PER_SEC;

struct Watch {
    std::string start_uri;
    std::function<void()> lost;
    // Zero until a reload finishes, so the first unasked end always reloads.
    gint64 reloaded_at = 0;  // when the page loaded again last finished loading
    bool notice_due = false;  // loading again, its message still to show
};

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    // An end the host asked for is neither reported nor reloaded.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* w = static_cast<Watch*>(data);
    if (w->lost) w->lost();
    // E.g. an end 10 s after a reload finished counts as again; one after 40 s reloads once more.
    const bool again =
        w->notice_due || (w->reloaded_at != 0 && g_get_monotonic_time() - w->reloaded_at < kAgainWithinUs);
    if (again) {
        w->notice_due = false;
        const std::string html = std::string(
            "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\">"
            "<body style=\"margin:0;padding:40px;background:#05010a;color:#e8e2ff;font:16px system-ui,sans-serif\">") +
            kWebProcessEndedAgainText + "</body></html>";
        webkit_web_view_load_html(view, html.c_str(), (w->start_uri + "#ended").c_str());
        return;
    }
    w->notice_due = true;
    webkit_web_view_load_uri(view, w->start_uri.c_str());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Watch*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !w->notice_due) return;
    w->notice_due = false;
    w->reloaded_at = g_get_monotonic_time();
    const std::string script =
        std::string("typeof flash === 'function' && flash('") + kWebProcessEndedText + "', 120000);";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void reload_after_web_process_end(WebKitWebView* view, const char* start_uri, std::function<void()> lost) {
    auto* w = new Watch{start_uri, std::move(lost)};
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_object_weak_ref(G_OBJECT(view), +[](gpointer d, GObject*) { delete static_cast<Watch*>(d); }, w);
}

}  // namespace lv::gtk
