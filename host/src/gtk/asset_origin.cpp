/*
 * Serves the page's private scheme inside WebKitGTK: on_request turns away any request whose URI
 * is not on the page origin, then sends command paths to serve_command and everything else to
 * serve_asset. Assets come from the embedded table after decompression. Commands pass
 * caller_allowed, have their body read by read_request_body and turned into a payload, and the
 * handler's answer, given from any thread, comes back through a shared Pending that finishes the
 * request once on the main loop.
 */
#include "gtk/asset_origin.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "gtk/bridge_script.h"
#include "gtk/main_thread.h"

namespace lv::gtk {
namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kBytes = "application/octet-stream";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// Moves the vector to the heap and lets GBytes delete it when its last reference goes, so the data
// is not copied.
GBytes* bytes_of(std::vector<std::uint8_t>&& v) {
    auto* owned = new std::vector<std::uint8_t>(std::move(v));
    return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                      owned);
}

GBytes* bytes_of(std::string_view s) { return g_bytes_new(s.data(), s.size()); }

// Takes `body`.
void finish(WebKitURISchemeRequest* request, int status, std::string_view type, GBytes* body) {
    // The stream takes its own reference to the bytes, so the one handed in is dropped at the end.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
    finish(request, status, kText, bytes_of(text));
}

// Json and Raw answer 200 with their own content type; Error answers 400 with its text.
void finish_answer(WebKitURISchemeRequest* request, Answer answer) {
    switch (answer.kind) {
    case Answer::Kind::Json:
        // Paths are bytes on Linux; anything not UTF-8 is replaced rather
        // than failing the whole answer.
        finish(request, 200, kJson,
               bytes_of(answer.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        break;
    case Answer::Kind::Raw:
        finish(request, 200, kBytes, bytes_of(std::move(answer.bytes)));
        break;
    case Answer::Kind::Error:
        finish_text(request, 400, answer.error);
        break;
    }
}

// One pending command call. Its request is answered exactly once, on the
// main loop; a reply that is dropped unanswered still ends the page's wait.
class Pending {
public:
    // Holds a reference, so the request stays alive until the answer is sent.
    explicit Pending(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~Pending() {
        // Runs when the last copy of the reply is gone; if nobody answered, the page still gets a
        // failure.
        if (!answered_.exchange(true)) send(Answer::fail("the host dropped the call"));
    }
    void answer(Answer a) {
        // The first answer wins, from whichever thread; later ones are dropped.
        if (!answered_.exchange(true)) send(std::move(a));
    }

private:
    void send(Answer a) {
        WebKitURISchemeRequest* request = request_;
        // The reference taken in the constructor is given up there, after the request is finished.
        run_on_main([request, a = std::move(a)]() mutable {
            finish_answer(request, std::move(a));
            g_object_unref(request);
        });
    }
    WebKitURISchemeRequest* request_;
    std::atomic<bool> answered_{false};
};

// Reads into `out` from `have` until it is full or the stream ends; answers
// how far it got, or false with the stream's error text.
bool read_into(GInputStream* in, Bytes& out, std::size_t& have, std::string& error) {
    gsize got = 0;
    GError* err = nullptr;
    // read_all keeps reading until the space is filled or the stream ends, so a short count means
    // the end.
    if (!g_input_stream_read_all(in, out.data() + have, out.size() - have, &got, nullptr, &err)) {
        error = err->message;
        g_error_free(err);
        return false;
    }
    have += got;
    return true;
}

}  // namespace

bool read_request_body(GInputStream* in, goffset declared, Bytes& out, std::string& error) {
    const std::size_t limit = kBodyLimit;
    // Checked before any reading; a declared length of zero or below means none was stated.
    if (declared > static_cast<goffset>(limit)) {
        error = std::string(kBodyTooLarge);
        return false;
    }
    const bool stated = declared > 0;
    out.resize(stated ? static_cast<std::size_t>(declared) : std::size_t{1} << 16);
    std::size_t have = 0;
    bool ok = read_into(in, out, have, error);
    bool more = ok && have == out.size();
    if (more && stated) {
        // Exactly as stated, unless one more byte shows that it said too little.
        std::uint8_t probe = 0;
        // Any result other than one byte, an error included, ends the body here.
        more = g_input_stream_read(in, &probe, 1, nullptr, nullptr) == 1;
        if (more) {
            out.push_back(probe);
            ++have;
        }
    }
    // Grows to one byte past the limit at most: that byte tells a body over it.
    while (more && out.size() <= limit) {
        out.resize(std::min(out.size() * 2, limit + 1));
        ok = read_into(in, out, have, error);
        more = ok && have == out.size();
    }
    out.resize(have);
    // Only a body that filled the byte past the limit arrives here with have above it.
    if (ok && have > limit) {
        out = Bytes();
        error = std::string(kBodyTooLarge);
        return false;
    }
    return ok;
}

namespace {

// The body of a POST. It arrives whole from the web process, with its length
// stated in the request's headers.
bool read_body(WebKitURISchemeRequest* request, Bytes& out, std::string& error) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (in == nullptr) return true;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // Without headers the length counts as unstated, and the buffer grows as it reads.
    const goffset declared = headers ? soup_message_headers_get_content_length(headers) : 0;
    const bool ok = read_request_body(in, declared, out, error);
    g_object_unref(in);
    return ok;
}

}  // namespace

AssetOrigin::AssetOrigin(std::span<const assets::Asset> table, shell::CommandHandler handler,
                         std::string token)
    : table_(table), handler_(std::move(handler)), token_(std::move(token)) {
    // Text that is not a number gives 0, which holds nothing.
    if (const char* hold = std::getenv("LUMAVEIL_TEST_HOLD_START_PAGE_MS")) {
        hold_start_page_ms_ = static_cast<unsigned>(std::strtoul(hold, nullptr, 10));
    }
}

void AssetOrigin::attach(WebKitWebContext* context) {
    std::string scheme(kScheme);
    // this is passed as the callback's data, so the origin must outlive every request the context
    // makes on the scheme.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &AssetOrigin::on_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void AssetOrigin::on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<AssetOrigin*>(data);
    if (!on_page_origin(webkit_uri_scheme_request_get_uri(request))) {
        finish_text(request, 404, "not found");
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request);
    // A prefix test; what follows the command path is taken as the command name.
    if (path.rfind(kCommandPath, 0) == 0) {
        self->serve_command(request, path.substr(kCommandPath.size()));
    } else {
        self->serve_asset(request, path);
    }
}

void AssetOrigin::serve_asset(WebKitURISchemeRequest* request, const std::string& path) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A request with no method is served as a GET.
    if (method != nullptr && std::string_view(method) != "GET") {
        finish_text(request, 405, "method not allowed");
        return;
    }
    const assets::Asset* asset = nullptr;
    // A linear scan that keeps the last match, so of two entries with the same key the later one
    // wins.
    for (const assets::Asset& a : table_) {
        if (a.key == path) asset = &a;
    }
    if (asset == nullptr) {
        finish_text(request, 404, "not found");
        return;
    }
    auto bytes = assets::decompress(*asset);
    if (!bytes) {
        finish_text(request, 500, "damaged asset");
        return;
    }
    GBytes* body = bytes_of(std::move(*bytes));
    // Only the first /index.html is held: the hold is zeroed so that reloads answer at once. Held
    // keeps a reference to the request and owns the body until the timeout finishes them on the
    // main loop.
    if (hold_start_page_ms_ != 0 && path == "/index.html") {
        unsigned ms = hold_start_page_ms_;
        hold_start_page_ms_ = 0;
        struct Held {
            WebKitURISchemeRequest* request;
            GBytes* body;
            std::string type;
        };
        auto* held = new Held{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body,
                              std::string(asset->content_type)};
        g_timeout_add(ms, [](gpointer p) -> gboolean {
            auto* h = static_cast<Held*>(p);
            finish(h->request, 200, h->type, h->body);
            g_object_unref(h->request);
            delete h;
            return G_SOURCE_REMOVE;
        }, held);
        return;
    }
    finish(request, 200, asset->content_type, body);
}

bool AssetOrigin::caller_allowed(WebKitURISchemeRequest* request) const {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") return false;
    // Before set_view every call is refused; the request must come from that view, the view's
    // current page must be on the origin, and the exact token must be present.
    if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(request) != view_) return false;
    if (!on_page_origin(webkit_web_view_get_uri(view_))) return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* token =
        headers ? soup_message_headers_get_one(headers, std::string(kTokenHeader).c_str()) : nullptr;
    return token != nullptr && token_ == token;
}

void AssetOrigin::serve_command(WebKitURISchemeRequest* request, const std::string& name) {
    if (!caller_allowed(request)) {
        finish_text(request, 403, "forbidden");
        return;
    }
    Bytes body;
    std::string error;
    if (!read_body(request, body, error)) {
        finish_text(request, 400, error);
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    Payload payload;
    // Only the media type is compared, without its parameters; with any other type or none, a
    // non-empty body must be a JSON object, and an empty body leaves the payload empty.
    if (type != nullptr && std::string_view(type) == kBytes) {
        payload = Payload::raw(std::move(body));
    } else if (!body.empty()) {
        // Parsing without exceptions marks bad JSON as discarded instead of throwing.
        auto args = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (args.is_discarded() || !args.is_object()) {
            finish_text(request, 400, "invalid args for command `" + name + "`: expected a JSON object");
            return;
        }
        payload = Payload::named(std::move(args));
    }

    // Every copy of the reply shares this Pending, so the request is answered when the handler
    // answers, or when the handler drops its last copy without answering.
    auto pending = std::make_shared<Pending>(request);
    Reply reply = [pending](Answer a) { pending->answer(std::move(a)); };
    try {
        // False means there is no command of that name.
        if (!handler_(name, std::move(payload), reply)) reply(Answer::fail(unknown_command_error(name)));
    } catch (const std::exception& e) {
        // If the handler had already answered before throwing, this failure is dropped.
        reply(Answer::fail(e.what()));
    }
}

}  // namespace lv::gtk
