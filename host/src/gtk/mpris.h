// The desktop's player controls (media keys, the shell's player, playerctl):
// an MPRIS player on the session bus that shows what the page reports and
// hands the desktop's requests to the page.
//
// The host exports it, not the web process: the player this WebKitGTK
// exports by itself for any playing media element has no Rate, refuses
// SetPosition, always names an empty DesktopEntry, and hands Seek's offset
// to the page as a position in whole seconds. So the web process is kept off
// the session bus (keep_web_process_off_bus), and only this player is seen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "core/media_state.h"

namespace lv::gtk {

// The name of the script messages that carry the page's reports.
inline constexpr const char* kPlayerMessages = "lumaveilMedia";

class Mpris {
public:
    // `to_page` takes a request for the page as JSON text ({"action": ...});
    // `raise` brings the window to the front.
    using ToPage = std::function<void(const std::string& request)>;
    using Raise = std::function<void()>;

    // Connects to the session bus and takes the bus name
    // org.mpris.MediaPlayer2.<application id> (a second instance adds
    // .instance<pid>); nothing when there is no session bus.
    static std::unique_ptr<Mpris> start(const Identity& identity, ToPage to_page, Raise raise);
    ~Mpris();
    Mpris(const Mpris&) = delete;
    Mpris& operator=(const Mpris&) = delete;

    // A report from the page (parse_media_state's text); a text that is no
    // report is ignored.
    void report(const std::string& json);

    struct State;

private:
    explicit Mpris(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Points the processes the host starts from now on (WebKit's web and network
// processes) at no session bus, so the web process exports no player of its
// own. The host's own connection stays.
void keep_web_process_off_bus();

}  // namespace lv::gtk
