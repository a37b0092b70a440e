#include "gtk/item_listener.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include <libsoup/soup.h>

#include "gtk/bridge_script.h"

namespace lv::gtk {
namespace {

// The body goes out a piece at a time: the next piece is read from disk only
// when the one before it has been written to the socket.
constexpr std::size_t kPiece = 256 * 1024;

struct Body {
    UniqueFd file;
    std::uint64_t at = 0;
    std::uint64_t left = 0;
};

// Appends the next piece, or ends the body. A failed read ends it early: the
// client sees fewer bytes than announced and fails the load.
void next_piece(SoupServerMessage* msg, Body* b) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (b->left == 0) {
        soup_message_body_complete(body);
        return;
    }
    const std::size_t want = b->left < kPiece ? static_cast<std::size_t>(b->left) : kPiece;
    auto* piece = static_cast<char*>(g_malloc(want));
    ssize_t n;
    do {
        n = ::pread(b->file.get(), piece, want, static_cast<off_t>(b->at));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        g_free(piece);
        b->left = 0;
        soup_message_body_complete(body);
        return;
    }
    b->at += static_cast<std::uint64_t>(n);
    b->left -= static_cast<std::uint64_t>(n);
    soup_message_body_append(body, SOUP_MEMORY_TAKE, piece, static_cast<gsize>(n));
}

}  // namespace

struct ItemListener::Impl {
    ItemServer rules;
    SoupServer* server = nullptr;

    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<Impl*>(data);

        SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
        const char* method = soup_server_message_get_method(msg);
        ItemAnswer a = self->rules.answer(method ? method : "", path ? path : "",
                                          soup_message_headers_get_one(in, "Range"),
                                          soup_message_headers_get_one(in, "Origin"));
        soup_server_message_set_status(msg, static_cast<guint>(a.status), nullptr);
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        std::string type = "text/plain; charset=utf-8";
        for (const auto& [name, value] : a.headers) {
            if (name == "Content-Length") continue;  // set below, as libsoup wants it
            if (name == "Content-Type") {
                type = value;
                continue;
            }
            soup_message_headers_append(out, name.c_str(), value.c_str());
        }
        if (!a.file) {
            soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, a.text.data(), a.text.size());
            return;
        }
        soup_message_headers_set_content_type(out, type.c_str(), nullptr);
        std::uint64_t announced = a.length;
        for (const auto& [name, value] : a.headers) {
            if (name == "Content-Length") announced = std::stoull(value);
        }
        soup_message_headers_set_content_length(out, static_cast<goffset>(announced));
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        if (a.length == 0) {
            // HEAD, or an empty item.
            soup_message_body_complete(body);
            return;
        }
        soup_message_body_set_accumulate(body, FALSE);
        auto* b = new Body{std::move(a.file), a.offset, a.length};
        g_object_set_data_full(G_OBJECT(msg), "lv-item-body", b, [](gpointer p) { delete static_cast<Body*>(p); });
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer p) {
            next_piece(m, static_cast<Body*>(p));
        }), b);
        next_piece(msg, b);
    }
};

ItemListener::ItemListener(const ServedBooks& books, std::string token, std::string origin)
    : impl_(new Impl{ItemServer(books, std::move(token), std::move(origin))}) {}

ItemListener::~ItemListener() {
    if (impl_->server) {
        soup_server_disconnect(impl_->server);
        g_object_unref(impl_->server);
    }
}

std::unique_ptr<ItemListener> ItemListener::start(const ServedBooks& books, std::string origin,
                                                  std::string& error) {
    std::string token;
    try {
        token = new_bridge_token();
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    std::unique_ptr<ItemListener> l(new ItemListener(books, token, std::move(origin)));
    l->impl_->server = soup_server_new("server-header", "Lumaveil", nullptr);
    soup_server_add_handler(l->impl_->server, nullptr, &Impl::handle, l->impl_.get(), nullptr);
    GError* err = nullptr;
    if (!soup_server_listen_local(l->impl_->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
        error = std::string("the item listener could not start: ") + err->message;
        g_error_free(err);
        return nullptr;
    }
    GSList* uris = soup_server_get_uris(l->impl_->server);
    const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) {
        error = "the item listener has no port";
        return nullptr;
    }
    l->base_ = "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/";
    return l;
}

}  // namespace lv::gtk
