#include "gtk/item_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "core/item_server.h"
#include "core/unique_fd.h"
#include "gtk/bridge_script.h"

namespace lv::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// The body goes out a piece at a time, each read from disk when the one
// before it is on its way.
constexpr std::size_t kPiece = 256 * 1024;

// How long the listener waits to accept again when the process has no
// descriptor left.
constexpr int kRetryMs = 100;

// The first kBurst bytes of an answer go out at once (a small item whole,
// as before), the rest at most kPaceBytesPerSecond on average: a large item
// sent as fast as the socket takes it floods the engine. Its network
// process then handed the media player nothing for 170-240 ms and then
// megabytes in one go, and the player's source, overrun, dropped the answer
// after 40 MB and asked again from 26 MB; a 1 GiB chapter sounded 0.2-0.4 s
// later than a 1 MiB one. The pace is 2.7 times the highest bit rate the
// page writes (12 Mbit/s).
constexpr std::uint64_t kBurst = 4 << 20;
constexpr std::uint64_t kPaceBytesPerSecond = 4'000'000;

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        default: return "Internal Server Error";
    }
}

// Waits until `fd` is ready for `events` or the listener stops; false when
// it stops, the deadline passes or the connection fails.
bool wait_for(int fd, short events, int wake, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if ((n < 0 && errno == EINTR) || n == 0) continue;  // the deadline is checked above
        if (n < 0 || fds[1].revents != 0) return false;
        if (fds[0].revents & events) return true;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
}

// Waits until `due`; false when the listener stops meanwhile.
bool pause_until(Clock::time_point due, int wake) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (left <= 0) return true;
        pollfd w{wake, POLLIN, 0};
        const int n = ::poll(&w, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (n > 0) return false;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Sends all of `data`; each wait for room may last up to `patience` (none:
// as long as the reader lives).
bool send_all(int fd, const char* data, std::size_t size, int wake,
              std::optional<std::chrono::seconds> patience = std::chrono::seconds(kIdleSeconds)) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            wait_for(fd, POLLOUT, wake, patience ? Clock::now() + *patience : Clock::time_point::max())) {
            continue;
        }
        return false;
    }
    return true;
}

// The end of a head in `buffer`: just past its blank line, or npos.
std::size_t head_end(const std::string& buffer) {
    for (std::size_t at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < buffer.size() && buffer[next] == '\r') ++next;
        if (next < buffer.size() && buffer[next] == '\n') {
            // Blank lines ahead of a request line are not its end.
            if (buffer.find_first_not_of("\r\n") < at) return next + 1;
        }
    }
    return std::string::npos;
}

}  // namespace

struct ItemListener::Impl {
    std::optional<ItemServer> rules;
    UniqueFd listening;
    UniqueFd wake_read, wake_write;
    int port = 0;
    std::thread acceptor;

    struct Connection {
        UniqueFd socket;
        std::thread thread;
        bool done = false;
    };
    std::mutex mutex;
    std::list<Connection> connections;
    int open = 0;

    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listening.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            UniqueFd socket(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!socket) {
                // Out of descriptors, the knocking connection still waits and
                // poll answers at once: try again later, not in a busy loop.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pollfd w{wake_read.get(), POLLIN, 0};
                    if (::poll(&w, 1, kRetryMs) > 0) return;
                }
                continue;
            }
            std::lock_guard lock(mutex);
            reap();
            if (open >= kMaxConnections) continue;  // closed at once
            ++open;
            const int fd = socket.get();
            auto self = connections.emplace(connections.end());
            self->socket = std::move(socket);
            self->thread = std::thread([this, self, fd] {
                serve(fd);
                std::lock_guard done(mutex);
                self->socket.reset();
                self->done = true;
                --open;
            });
        }
    }

    // Joins the threads of connections that have ended. With `mutex` held.
    void reap() {
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();  // it has only its return left
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void serve(int fd) {
        const int wake = wake_read.get();
        std::string buffer;
        char piece[4096];
        for (;;) {
            // The whole head must arrive within kIdleSeconds of the wait's start.
            const auto deadline = Clock::now() + std::chrono::seconds(kIdleSeconds);
            std::size_t end = head_end(buffer);
            while (end == std::string::npos) {
                if (buffer.size() > kHeadLimit) {
                    respond_text(fd, 431, "request head too large");
                    return;
                }
                if (!wait_for(fd, POLLIN, wake, deadline)) return;
                const ssize_t n = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                if (n <= 0) return;
                buffer.append(piece, static_cast<std::size_t>(n));
                end = head_end(buffer);
            }
            if (end > kHeadLimit) {
                respond_text(fd, 431, "request head too large");
                return;
            }
            const auto head = parse_request_head(std::string_view(buffer).substr(0, end));
            buffer.erase(0, end);
            if (!head) {
                respond_text(fd, 400, "bad request");
                return;
            }
            ItemAnswer a = rules->answer(*head);
            if (!respond(fd, a) || a.close) return;
        }
    }

    void respond_text(int fd, int status, const std::string& text) {
        ItemAnswer a;
        a.status = status;
        a.text = text;
        a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        a.close = true;
        respond(fd, a);
    }

    // False when the connection must end: it failed, or the answer's body
    // could not be sent whole.
    bool respond(int fd, const ItemAnswer& a) {
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
        bool has_length = false;
        for (const auto& [name, value] : a.headers) {
            head += name + ": " + value + "\r\n";
            if (name == "Content-Length") has_length = true;
        }
        if (!has_length) head += "Content-Length: " + std::to_string(a.text.size()) + "\r\n";
        if (a.close) head += "Connection: close\r\n";
        head += "\r\n";
        if (!a.file) head += a.text;
        const int wake = wake_read.get();
        if (!send_all(fd, head.data(), head.size(), wake)) return false;
        std::uint64_t at = a.offset, left = a.file ? a.length : 0;
        std::string body;
        const auto start = Clock::now();
        while (left > 0) {
            const std::uint64_t sent = at - a.offset;
            if (sent >= kBurst) {
                const auto due = start + std::chrono::microseconds((sent - kBurst) * 1'000'000 / kPaceBytesPerSecond);
                if (!pause_until(due, wake)) return false;
            }
            body.resize(left < kPiece ? static_cast<std::size_t>(left) : kPiece);
            ssize_t n;
            do {
                n = ::pread(a.file.get(), body.data(), body.size(), static_cast<off_t>(at));
            } while (n < 0 && errno == EINTR);
            // The file ended or failed before the announced length: the
            // connection ends now, so the reader fails instead of waiting.
            if (n <= 0) return false;
            // A media element that has read far enough ahead stops taking
            // more until it plays on, paused perhaps for long: only the page
            // holds the token that gets a body, so it may take its time.
            if (!send_all(fd, body.data(), static_cast<std::size_t>(n), wake, std::nullopt)) return false;
            at += static_cast<std::uint64_t>(n);
            left -= static_cast<std::uint64_t>(n);
        }
        if (a.close) ::shutdown(fd, SHUT_WR);
        return true;
    }
};

ItemListener::ItemListener() : impl_(new Impl) {}

int ItemListener::port() const { return impl_->port; }

ItemListener::~ItemListener() {
    if (impl_->wake_write) {
        const char stop = 1;
        [[maybe_unused]] ssize_t ignored = ::write(impl_->wake_write.get(), &stop, 1);
    }
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::list<Impl::Connection> connections;
    {
        std::lock_guard lock(impl_->mutex);
        connections.swap(impl_->connections);
    }
    for (auto& c : connections) c.thread.join();
}

std::unique_ptr<ItemListener> ItemListener::start(const HandedOut& files, std::string origin,
                                                  std::string& error) {
    std::string token;
    try {
        token = new_bridge_token();
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    std::unique_ptr<ItemListener> l(new ItemListener());
    Impl& impl = *l->impl_;
    auto fail = [&error](const char* what) {
        error = std::string("the item listener could not start: ") + what + ": " + std::strerror(errno);
        return nullptr;
    };
    impl.listening = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl.listening) return fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(impl.listening.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (::listen(impl.listening.get(), 64) != 0) return fail("listen");
    if (::getsockname(impl.listening.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        return fail("getsockname");
    }
    impl.port = ntohs(addr.sin_port);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    impl.wake_read = UniqueFd(pipe_fds[0]);
    impl.wake_write = UniqueFd(pipe_fds[1]);
    const std::string host = "127.0.0.1:" + std::to_string(impl.port);
    impl.rules.emplace(files, token, std::move(origin), host);
    impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
    l->base_ = "http://" + host + "/" + token + "/";
    return l;
}

}  // namespace lv::gtk
