// The loopback HTTP listener through which the page's media elements read the
// items of books on disk as they play. This WebKitGTK's media player reads
// from HTTP, blob and file URLs but not from the asset origin's custom
// scheme, so the items cannot be served there. The rules are item_server.h's.
#pragma once

#include <memory>
#include <string>

#include "core/item_server.h"

namespace lv::gtk {

class ItemListener {
public:
    // Listens on 127.0.0.1 at a free port, on the thread's main context.
    // Nothing, with `error` set, when it cannot.
    static std::unique_ptr<ItemListener> start(const ServedBooks& books, std::string origin,
                                               std::string& error);
    ~ItemListener();
    ItemListener(const ItemListener&) = delete;
    ItemListener& operator=(const ItemListener&) = delete;

    // "http://127.0.0.1:<port>/<token>/": what every item URL starts with.
    const std::string& base() const { return base_; }

private:
    ItemListener(const ServedBooks& books, std::string token, std::string origin);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string base_;
};

}  // namespace lv::gtk
