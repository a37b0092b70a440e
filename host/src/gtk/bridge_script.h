// The page side of the host bridge, injected into the main frame at document
// start.
#pragma once

#include <string>
#include <string_view>

namespace lv::gtk {

inline constexpr std::string_view kScheme = "lumaveil";
inline constexpr std::string_view kOrigin = "lumaveil://app";
inline constexpr std::string_view kCommandPath = "/__host/";
inline constexpr std::string_view kTokenHeader = "X-Lumaveil-Token";

// Whether `uri` (null for none) is on the asset origin: kOrigin and then a
// slash, so that a host name merely starting with "app" is not.
bool on_page_origin(const char* uri);

// A fresh random secret, 64 hex digits.
std::string new_bridge_token();

// The script that defines window.lumaveilHost; `token` lives only inside its
// closure, so script the page did not get from us cannot call the host.
// `items` is where the item URLs start (item_listener.h).
std::string bridge_script(std::string_view token, std::string_view items);

}  // namespace lv::gtk
