// What the window does when its web process ends without being asked to (a
// crash inside the engine, or its memory limit): the page is loaded again in
// a new web process and says in its hint line what happened; an end while it
// is loading again, or within 30 s after, leaves a short page that says so
// instead of loading once more.
#pragma once

#include <functional>

#include <webkit2/webkit2.h>

namespace lv::gtk {

inline constexpr const char* kWebProcessEndedText =
    "Движок страницы аварийно завершился — плеер перезапущен, незаконченные запись и рендер прерваны";
inline constexpr const char* kWebProcessEndedAgainText =
    "Движок страницы снова аварийно завершился. Закройте и откройте Lumaveil заново.";

// Watches `view` for the whole life of the window; `start_uri` is the page
// loaded again. `lost` runs once the ended page is gone, before the new one loads.
void reload_after_web_process_end(WebKitWebView* view, const char* start_uri, std::function<void()> lost);

}  // namespace lv::gtk
