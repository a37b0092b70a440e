/*
 * Builds what the host shares with its page: the test that a URI is on the page origin, a random
 * token, and the script that gives the page a frozen, hidden and unchangeable global with call,
 * itemUrl and media. The script is filled in with the token, the origin, the command path, the
 * item base and the name of the player handler.
 */
#include "gtk/bridge_script.h"

#include "gtk/mpris.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <sys/random.h>

namespace lv::gtk {

bool on_page_origin(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    // The origin must be followed by a slash, so neither the bare origin nor a longer host that
    // begins with the same text passes.
    return u.starts_with(kOrigin) && u.substr(kOrigin.size()).starts_with('/');
}

std::string new_bridge_token() {
    std::uint8_t bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked, so it loops; any failure throws instead of
        // leaving the token short.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("no random bytes for the bridge token");
        got += static_cast<std::size_t>(n);
    }
    std::string hex;
    char two[3];
    for (std::uint8_t b : bytes) {
        // Two lowercase hex digits per byte, 64 characters in all; the third char holds the
        // terminator.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::string bridge_script(std::string_view token, std::string_view items) {
    // call posts to the command path with the token header and a body of JSON or raw bytes, and
    // rejects with text when the answer is not OK; itemUrl joins the item base, the offset, the
    // size, the path's UTF-8 bytes in hex and a file name chosen by type.
    std::string s = R"JS((() => {
  'use strict';
  // This WebKitGTK's web process aborts when VideoEncoder is used before
  // GStreamer is set up in it; asking the media stack anything sets it up.
  try { document.createElement('audio').canPlayType('audio/ogg'); } catch (e) {}

  const token = '@TOKEN@';
  const base = '@ORIGIN@@PATH@';
  // Taken now, so that later changes to the page's globals do not reach us.
  const post = window.fetch.bind(window);
  const utf8 = new TextEncoder();
  const isBytes = (v) => v instanceof Uint8Array;
  const text = (e) => (e && typeof e.message === 'string') ? e.message : String(e);

  function call(cmd, payload) {
    const headers = { 'X-Lumaveil-Token': token };
    let body;
    if (isBytes(payload)) {
      headers['Content-Type'] = 'application/octet-stream';
      body = payload;
    } else if (payload !== undefined && payload !== null) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(payload);
    }
    return post(base + encodeURIComponent(String(cmd)), { method: 'POST', headers, body, cache: 'no-store' })
      .then(async (res) => {
        if (!res.ok) throw await res.text();
        const type = res.headers.get('Content-Type') || '';
        if (type.startsWith('application/octet-stream')) return res.arrayBuffer();
        return JSON.parse(await res.text());
      })
      .catch((e) => { throw typeof e === 'string' ? e : text(e); });
  }

  // Where a media element reads an item of a book on disk (a path, offset and
  // size) as it plays; the host serves only the books it handed to the page.
  // A video type names a video, anything else a sound.
  const items = '@ITEMS@';
  const hex = (s) => Array.from(utf8.encode(s), (b) => (b < 16 ? '0' : '') + b.toString(16)).join('');
  function itemUrl(src, type) {
    const name = String(type).startsWith('video/') ? 'video.webm' : 'audio.mp3';
    return items + Number(src.offset) + '/' + Number(src.size) + '/' + hex(String(src.path)) + '/' + name;
  }

  // What the book plays, for the desktop's player controls; without a
  // session bus the host takes no reports and this does nothing.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const player = handlers && handlers.@PLAYER@;
  const postReport = player ? player.postMessage.bind(player) : null;
  function media(state) {
    if (postReport) postReport(JSON.stringify(state));
  }

  Object.defineProperty(window, 'lumaveilHost', {
    value: Object.freeze({ call, itemUrl, media }), enumerable: false, writable: false, configurable: false,
  });
})();
)JS";
    // Replaces every occurrence, with each search starting again from the top.
    auto put = [&s](std::string_view key, std::string_view value) {
        for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    };
    // The values go between single quotes without escaping, so they must hold no quote or
    // backslash; the token is plain hex.
    put("@TOKEN@", token);
    put("@ORIGIN@", kOrigin);
    put("@PATH@", kCommandPath);
    put("@ITEMS@", items);
    put("@PLAYER@", kPlayerMessages);
    return s;
}

}  // namespace lv::gtk
