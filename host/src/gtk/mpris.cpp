/*
 * Publishes the window's playback on the session bus as a media player that desktop controls can
 * see and drive. start registers both interfaces of kXml at one object path and asks for a bus
 * name, with State behind every callback. Bus method calls and property writes become small JSON
 * requests passed to the page through to_page. The page's reports come back through report, which
 * replaces the held MediaState. update compares each changing property before and after and
 * announces only those that differ, plus Seeked when the report says so.
 */
#include "gtk/mpris.h"

#include <unistd.h>

#include <chrono>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace lv::gtk {
namespace {

// Every interface is registered at kPath; kNoTrack is the track id given while nothing plays.
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Parsed once in start; each interface element here is registered, and the vtable answers calls
// and properties by the names declared in it.
constexpr const char* kXml = R"XML(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
    <method name="SetPosition">
      <arg direction="in" type="o" name="TrackId"/>
      <arg direction="in" type="x" name="Position"/>
    </method>
    <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)XML";

// The player properties that change with the page's reports, in the order
// they are announced.
constexpr std::string_view kChanging[] = {"PlaybackStatus", "Rate",    "Metadata", "MinimumRate",
                                          "MaximumRate",    "CanGoNext", "CanGoPrevious", "CanPlay",
                                          "CanPause",       "CanSeek"};

// Returns a floating variant; g_variant_new_string takes only valid UTF-8, so anything else goes
// out as an empty string.
GVariant* text(const std::string& s) {
    // A title the page could not decode must not break the bus message.
    return g_variant_new_string(g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) ? s.c_str() : "");
}

}  // namespace

// Its address is the user data of the vtable and the name callbacks, so it must outlive them;
// Mpris's destructor unregisters both before state_ is freed.
struct Mpris::State {
    Identity identity;
    ToPage to_page;
    Raise raise;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> objects;
    guint owner = 0;
    // Set once own is asked for the per-process name, so losing that name too does not start a
    // third attempt.
    bool second_try = false;
    MediaState media;
    // Position adds the time since this point to the reported position through position_now;
    // update resets it by taken_at.
    std::chrono::system_clock::time_point taken = std::chrono::system_clock::now();
    std::string track_base;  // the application id as an object path

    // For the identifier "a.b-c" and track 3 this gives "/a/b_c/track3".
    std::string track_path() const { return track_base + "/track" + std::to_string(media.track); }

    // Requests are dropped when no to_page was given.
    void request(nlohmann::json r) {
        if (to_page) to_page(r.dump());
    }

    // Stopped media carries only the NoTrack id; otherwise the track id, the length when the page
    // reported one, title and album.
    GVariant* metadata() const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        if (media.status == MediaState::Status::stopped) {
            g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(kNoTrack));
            return g_variant_builder_end(&b);
        }
        g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(track_path().c_str()));
        if (media.length_us) g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(*media.length_us));
        g_variant_builder_add(&b, "{sv}", "xesam:title", text(media.title));
        g_variant_builder_add(&b, "{sv}", "xesam:album", text(media.album));
        return g_variant_builder_end(&b);
    }

    // Gives a new floating variant, or nullptr for a name it does not know, which the vtable
    // getter turns into an UnknownProperty error. update reads through here as well, so before and
    // after are built alike. Position and CanControl are not in kChanging and are never announced.
    GVariant* property(std::string_view iface, std::string_view name) const {
        if (iface == kRoot) {
            if (name == "CanQuit" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
            if (name == "CanRaise") return g_variant_new_boolean(TRUE);
            if (name == "Identity") return text(identity.product_name);
            // The desktop entry is named after the application id.
            if (name == "DesktopEntry") return text(identity.identifier);
            if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
            return nullptr;
        }
        // Position reads 0 while stopped instead of a computed value.
        const bool has = media.status != MediaState::Status::stopped;
        if (name == "PlaybackStatus") return g_variant_new_string(std::string(status_name(media.status)).c_str());
        if (name == "Rate") return g_variant_new_double(media.rate);
        if (name == "MinimumRate") return g_variant_new_double(media.min_rate);
        if (name == "MaximumRate") return g_variant_new_double(media.max_rate);
        if (name == "Metadata") return metadata();
        if (name == "Position")
            return g_variant_new_int64(has ? position_now(media, std::chrono::system_clock::now() - taken) : 0);
        if (name == "CanGoNext") return g_variant_new_boolean(media.can_next);
        if (name == "CanGoPrevious") return g_variant_new_boolean(media.can_previous);
        if (name == "CanPlay" || name == "CanPause") return g_variant_new_boolean(media.can_play);
        if (name == "CanSeek") return g_variant_new_boolean(media.can_seek);
        if (name == "CanControl") return g_variant_new_boolean(TRUE);
        return nullptr;
    }

    // The page's chapter index from a track id of ours; nothing for another's.
    std::optional<std::uint64_t> track_of(std::string_view path) const {
        // With track_base "/a/b_c", "/a/b_c/track12" gives 12, while "/a/b_c/track" and
        // "/a/b_c/track1x" give nothing. The bound is checked before multiplying, so a long digit
        // run is refused, never wrapped.
        const std::string prefix = track_base + "/track";
        if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : path.substr(prefix.size())) {
            if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return n;
    }

    // Each invocation must be answered once: the error branches return at once, the rest fall
    // through to the empty reply at the end.
    void call(std::string_view iface, std::string_view method, GVariant* args, GDBusMethodInvocation* inv) {
        if (iface == kRoot) {
            if (method == "Raise") {
                if (raise) raise();
                g_dbus_method_invocation_return_value(inv, nullptr);
            } else {
                g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                      "Lumaveil closes only from its window");
            }
            return;
        }
        if (method == "Seek") {
            gint64 offset = 0;
            g_variant_get(args, "(x)", &offset);
            // Bus offsets are microseconds and the page takes seconds: 2500000 becomes 2.5.
            request({{"action", "seek"}, {"offset", static_cast<double>(offset) / 1e6}});
        } else if (method == "SetPosition") {
            const char* track = nullptr;
            gint64 at = 0;
            // "&o" borrows the path from args without copying it.
            g_variant_get(args, "(&ox)", &track, &at);
            // A position for another chapter than the current one is ignored.
            if (const auto n = track_of(track); n && *n == media.track) {
                request({{"action", "setPosition"}, {"track", *n}, {"position", static_cast<double>(at) / 1e6}});
            }
        } else if (method == "OpenUri") {
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                  "books open from the window");
            return;
        } else {
            // Next, Previous, Pause, PlayPause, Stop, Play.
            std::string action(method);
            // "PlayPause" becomes "playpause"; the page gets the method's name lower-cased.
            for (char& c : action) c = static_cast<char>(g_ascii_tolower(c));
            request({{"action", action}});
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
    }

    bool set(std::string_view iface, std::string_view name, GVariant* value, GError** error) {
        // Only a double for the player's Rate is writable; every other write is refused as
        // read-only.
        if (iface == kPlayer && name == "Rate" && g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
            const double r = g_variant_get_double(value);
            // A rate of 0 is a pause, as players do.
            request(r > 0 ? nlohmann::json{{"action", "rate"}, {"value", r}} : nlohmann::json{{"action", "pause"}});
            return true;
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%.*s is read-only",
                    static_cast<int>(name.size()), name.data());
        return false;
    }

    // Snapshots the changing properties, takes the new state, then compares each pair.
    void update(MediaState next) {
        std::vector<GVariant*> before;
        // Sinking makes each floating variant a plain reference this loop owns and can compare and
        // release.
        for (std::string_view p : kChanging) before.push_back(g_variant_ref_sink(property(kPlayer, p)));
        media = std::move(next);
        taken = taken_at(media, std::chrono::system_clock::now());
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        bool any = false;
        for (std::size_t i = 0; i < std::size(kChanging); ++i) {
            GVariant* now = g_variant_ref_sink(property(kPlayer, kChanging[i]));
            if (!g_variant_equal(before[i], now)) {
                // The builder keeps its own reference to now, so the unref below leaves the
                // announced value alive.
                g_variant_builder_add(&changed, "{sv}", std::string(kChanging[i]).c_str(), now);
                any = true;
            }
            g_variant_unref(now);
            g_variant_unref(before[i]);
        }
        if (any) {
            g_dbus_connection_emit_signal(bus, nullptr, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                          g_variant_new("(sa{sv}as)", kPlayer, &changed, nullptr), nullptr);
        } else {
            // Nothing differed: the builder's contents are freed instead of sending an empty
            // change.
            g_variant_builder_clear(&changed);
        }
        // Seeked carries the position computed after the new state and taken were set.
        if (media.seeked) {
            g_dbus_connection_emit_signal(bus, nullptr, kPath, kPlayer, "Seeked",
                                          g_variant_new("(x)", position_now(media, std::chrono::system_clock::now() - taken)),
                                          nullptr);
        }
    }

    void own(const std::string& name, bool fallback);
};

namespace {

Mpris::State& of(gpointer data) { return *static_cast<Mpris::State*>(data); }

// The slots are method call, property get and property set; no other handlers are filled.
const GDBusInterfaceVTable kVTable = {
    [](GDBusConnection*, const char*, const char*, const char* iface, const char* method, GVariant* args,
       GDBusMethodInvocation* inv, gpointer data) { of(data).call(iface, method, args, inv); },
    [](GDBusConnection*, const char*, const char*, const char* iface, const char* name, GError** error,
       gpointer data) -> GVariant* {
        GVariant* v = of(data).property(iface, name);
        if (v == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return v;
    },
    [](GDBusConnection*, const char*, const char*, const char* iface, const char* name, GVariant* value,
       GError** error, gpointer data) -> gboolean { return of(data).set(iface, name, value, error); },
    {nullptr},
};

}  // namespace

// DO_NOT_QUEUE makes the lost callback fire when another holder has the name. The retry then asks
// for e.g. "org.mpris.MediaPlayer2.a.b-c.instance4242", with this process's id. A null connection
// means the bus went away, and no retry follows.
void Mpris::State::own(const std::string& name, bool fallback) {
    second_try = fallback;
    owner = g_bus_own_name_on_connection(
        bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
        [](GDBusConnection* connection, const char*, gpointer data) {
            // Another instance holds the plain name: this one takes its own.
            auto& s = of(data);
            if (connection == nullptr || s.second_try) return;
            g_bus_unown_name(s.owner);
            s.own(std::string(kRoot) + "." + s.identity.identifier + ".instance" + std::to_string(getpid()), true);
        },
        this, nullptr);
}

// Nothing when there is no session bus; the reference g_bus_get_sync returns is released in the
// destructor.
std::unique_ptr<Mpris> Mpris::start(const Identity& identity, ToPage to_page, Raise raise) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return nullptr;
    auto s = std::make_unique<State>();
    s->identity = identity;
    s->to_page = std::move(to_page);
    s->raise = std::move(raise);
    s->bus = bus;
    s->node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Dots become slashes and any other character that is not a letter or digit becomes an
    // underscore, so the id forms a valid object path.
    s->track_base = "/" + identity.identifier;
    for (char& c : s->track_base) {
        if (c == '.') c = '/';
        else if (!g_ascii_isalnum(c) && c != '/') c = '_';
    }
    // An interface that fails to register is skipped; start still succeeds with what was
    // registered.
    for (GDBusInterfaceInfo** i = s->node->interfaces; *i != nullptr; ++i) {
        const guint id = g_dbus_connection_register_object(bus, kPath, *i, &kVTable, s.get(), nullptr, nullptr);
        if (id != 0) s->objects.push_back(id);
    }
    s->own(std::string(kRoot) + "." + identity.identifier, false);
    return std::unique_ptr<Mpris>(new Mpris(std::move(s)));
}

Mpris::Mpris(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The name goes first, then the objects, and only then the node data and bus they were registered
// with.
Mpris::~Mpris() {
    if (state_->owner != 0) g_bus_unown_name(state_->owner);
    for (guint id : state_->objects) g_dbus_connection_unregister_object(state_->bus, id);
    g_dbus_node_info_unref(state_->node);
    g_object_unref(state_->bus);
}

void Mpris::report(const std::string& json) {
    // A report that does not parse leaves the held state and the bus untouched.
    if (auto s = parse_media_state(json)) state_->update(std::move(*s));
}

// The variable is overwritten in this process, so a web process started afterwards inherits it,
// replacing any address the user set.
void keep_web_process_off_bus() {
    // "disabled:" is the D-Bus address that names no bus: the web process
    // fails to connect at once, with one warning per media element.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}

}  // namespace lv::gtk
