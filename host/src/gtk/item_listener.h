// The loopback HTTP listener through which the page's media elements read the
// items of books on disk as they play. This WebKitGTK's media player reads
// from HTTP, blob and file URLs but not from the asset origin's custom
// scheme, so the items cannot be served there. The rules are item_server.h's.
//
// Any local program may connect, so the listener is bounded: it runs on
// threads of its own (a slow disk or a file that blocks never holds up the
// window), takes at most kMaxConnections at once and closes any further one
// at once, drops a connection whose next request head has not arrived
// kIdleSeconds after it began waiting, or that takes in nothing of an
// answer's head or of a refusal for as long (a body, which only the page's
// token gets, may wait while the page is paused), and ends a connection as a failure when its file ends or
// fails in the middle of an answer, so the reader sees an error, never a
// short item taken for a whole one. Past its first piece an answer goes out
// at a steady pace (item_listener.cpp says why).
#pragma once

#include <memory>
#include <string>

#include "core/handed_out.h"

namespace lv::gtk {

inline constexpr int kMaxConnections = 32;

class ItemListener {
public:
    // Listens on 127.0.0.1 at a free port. Nothing, with `error` set, when
    // it cannot.
    static std::unique_ptr<ItemListener> start(const HandedOut& files, std::string origin, std::string& error);
    // Stops listening, ends every connection and waits for their threads.
    ~ItemListener();
    ItemListener(const ItemListener&) = delete;
    ItemListener& operator=(const ItemListener&) = delete;

    // "http://127.0.0.1:<port>/<token>/": what every item URL starts with.
    const std::string& base() const { return base_; }
    int port() const;

private:
    ItemListener();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string base_;
};

}  // namespace lv::gtk
