// The loopback listener against real sockets: what it serves, what it refuses
// without reading, the connections it drops and bounds, and the failures it
// ends an answer with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/handed_out.h"
#include "core/item_server.h"
#include "core/unique_fd.h"
#include "gtk/item_listener.h"
#include "../item_url.h"

namespace {

// The one path whose opening a test watches, and what happens just before.
std::string g_watched;
std::function<void()> g_before_open;

}  // namespace

// Takes the place of the C library's open in this test program.
extern "C" int open(const char* path, int flags, ...) {
    using Fn = int (*)(const char*, int, ...);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "open"));
    if (!g_watched.empty() && g_watched == path && g_before_open) std::exchange(g_before_open, nullptr)();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return real(path, flags, mode);
}

namespace lv::gtk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

struct Response {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;  // the server ended the connection after it
};

class Client {
public:
    explicit Client(int port, bool now = true) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(port) {
        if (now) connect();
    }
    // Takes no new descriptor: the socket was made with the client.
    bool connect() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        return connected_;
    }
    bool connected() const { return connected_; }
    bool send(const std::string& s) {
        return ::send(fd_.get(), s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Bytes as they come, until `seconds` pass without any; nothing on EOF
    // (sets `eof`) or silence.
    std::string some(double seconds, bool& eof) {
        pollfd p{fd_.get(), POLLIN, 0};
        eof = false;
        if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return {};
        char buf[65536];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            eof = true;
            return {};
        }
        return std::string(buf, static_cast<std::size_t>(n));
    }
    // Whether the server closes the connection within `seconds`.
    bool closed_within(double seconds) {
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (Clock::now() < end) {
            bool eof = false;
            some(0.1, eof);
            if (eof) return true;
        }
        return false;
    }
    // One whole response (by its Content-Length, none for HEAD), then
    // whether the server closed.
    Response response(double seconds = 5, bool head = false) {
        Response r;
        std::string in;
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        std::size_t head_end = std::string::npos, length = 0;
        while (Clock::now() < end) {
            if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
                head_end += 4;
                r.head = in.substr(0, head_end);
                r.status = std::stoi(r.head.substr(9, 3));
                const auto at = r.head.find("Content-Length: ");
                length = at == std::string::npos || head ? 0 : std::stoull(r.head.substr(at + 16));
            }
            if (head_end != std::string::npos && in.size() >= head_end + length) break;
            bool eof = false;
            in += some(0.1, eof);
            if (eof) {
                r.closed = true;
                break;
            }
        }
        if (head_end != std::string::npos) r.body = in.substr(head_end, std::min(length, in.size() - head_end));
        if (!r.closed && r.head.find("Connection: close") != std::string::npos) r.closed = closed_within(2);
        return r;
    }

private:
    UniqueFd fd_;
    int port_ = 0;
    bool connected_ = false;
};

// The processor time this process has used, all its threads together.
std::chrono::microseconds cpu_used() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return us(u.ru_utime) + us(u.ru_stime);
}

class ItemListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lv-listener-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = fs::canonical(tmpl).string();
        book = dir + "/book.lv";
        write_file(book, "head|0123456789|tail");
        write_file(dir + "/secret", "head|the secret|tail");
        files.add(book);
        std::string error;
        listener = ItemListener::start(files, "lumaveil://app", error);
        ASSERT_TRUE(listener) << error;
        port = listener->port();
        host = "127.0.0.1:" + std::to_string(port);
        prefix = listener->base().substr(std::string("http://").size() + host.size());
    }
    void TearDown() override {
        listener.reset();
        g_watched.clear();
        g_before_open = nullptr;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string item(const std::string& path, std::uint64_t offset, std::uint64_t size) const {
        return test::item_target(prefix, path, offset, size);
    }
    std::string request(const std::string& method, const std::string& target,
                        const std::string& extra = "") const {
        return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }
    Response ask(const std::string& raw) {
        Client c(port);
        EXPECT_TRUE(c.connected());
        EXPECT_TRUE(c.send(raw));
        return c.response();
    }

    std::string dir, book, host, prefix;
    HandedOut files;
    std::unique_ptr<ItemListener> listener;
    int port = 0;
};

TEST_F(ItemListenerTest, ServesGetAndHeadOnOneConnectionAndRefusesOtherMethodsAndHosts) {
    Client c(port);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(request("GET", item(book, 5, 10), "Range: bytes=2-4\r\n")));
    Response r = c.response();
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "234");
    EXPECT_FALSE(r.closed);
    ASSERT_TRUE(c.send(request("HEAD", item(book, 5, 10))));
    r = c.response(5, true);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(r.body, "");
    ASSERT_TRUE(c.send(request("GET", item(book, 5, 10))));
    EXPECT_EQ(c.response().body, "0123456789");

    struct Case {
        const char* what;
        std::string raw;
        int status;
    };
    const std::string target = item(book, 5, 10);
    const std::vector<Case> cases = {
        {"POST", request("POST", target), 405},
        {"PUT", request("PUT", target), 405},
        {"OPTIONS", request("OPTIONS", target, "Origin: lumaveil://app\r\n"), 405},
        {"another host name for this address", "GET " + target + " HTTP/1.1\r\nHost: rebound.example:" +
                                                   std::to_string(port) + "\r\n\r\n", 400},
        {"another port", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 400},
        {"no host", "GET " + target + " HTTP/1.0\r\n\r\n", 400},
        {"not HTTP", "hello\r\n\r\n", 400},
        {"a file not handed out", request("GET", item(dir + "/secret", 5, 10)), 403},
        {"no token", request("GET", test::item_target("/", book, 5, 10)), 404},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Response refused = ask(k.raw);
        EXPECT_EQ(refused.status, k.status) << refused.head;
        EXPECT_TRUE(refused.closed);
    }
}

TEST_F(ItemListenerTest, ABodyIsRefusedUnread) {
    for (const std::string& field : {std::string("Content-Length: 1073741824\r\n"),
                                     std::string("Transfer-Encoding: chunked\r\n")}) {
        SCOPED_TRACE(field);
        Client c(port);
        ASSERT_TRUE(c.connected());
        // Only the head is sent: the answer must not wait for any body.
        ASSERT_TRUE(c.send(request("POST", item(book, 5, 10), field)));
        Response r = c.response(3);
        EXPECT_EQ(r.status, 405);
        EXPECT_TRUE(r.closed);
        Client g(port);
        ASSERT_TRUE(g.send(request("GET", item(book, 5, 10), field)));
        r = g.response(3);
        EXPECT_EQ(r.status, 413);
        EXPECT_TRUE(r.closed);
    }
}

TEST_F(ItemListenerTest, AConnectionIdleForTenSecondsIsDropped) {
    Client half(port), quiet(port), served(port), trickle(port);
    ASSERT_TRUE(half.send("GET /" + prefix));  // half a request line, never finished
    // A byte of a head every half second: never idle, and never done either.
    std::atomic<bool> stop{false};
    std::thread trickling([&] {
        const std::string head = request("GET", item(book, 5, 10));
        for (std::size_t i = 0; i + 1 < head.size() && !stop && trickle.send(head.substr(i, 1)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    ASSERT_TRUE(served.send(request("GET", item(book, 5, 10))));
    EXPECT_EQ(served.response().status, 200);
    const auto start = Clock::now();
    EXPECT_FALSE(half.closed_within(8)) << "dropped before its ten seconds";
    EXPECT_TRUE(half.closed_within(5));
    EXPECT_TRUE(quiet.closed_within(1));
    EXPECT_TRUE(served.closed_within(1)) << "kept alive, then idle as long";
    EXPECT_TRUE(trickle.closed_within(1)) << "a head sent a byte at a time held its connection";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(14));
    stop = true;
    trickling.join();
}

TEST_F(ItemListenerTest, ConnectionsAreBoundedAndTheBoundFreesAsTheyClose) {
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < kMaxConnections; ++i) {
        held.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(held.back()->connected());
    }
    // Every one of those is taken before the next one knocks.
    for (auto& c : held) ASSERT_TRUE(c->send("GET"));
    Client over(port);
    EXPECT_TRUE(over.closed_within(3)) << "a connection past the bound was kept";
    held.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ask(request("GET", item(book, 5, 10))).status, 200);
}

// With every descriptor of the process taken, a connection that knocks cannot
// be accepted: the listener neither spins on it nor drops it, and answers it
// once descriptors are free again.
TEST_F(ItemListenerTest, OutOfDescriptorsItWaitsWithoutSpinningAndAnswersOnceSomeAreFree) {
    Client c(port, false);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The later tests get their limit back however this one ends.
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};
    std::vector<UniqueFd> taken;
    for (int fd; (fd = ::dup(0)) >= 0;) taken.emplace_back(fd);
    ASSERT_EQ(errno, EMFILE);
    const bool connected = c.connect();
    const bool sent = connected && c.send(request("GET", item(book, 5, 10)));
    const auto cpu = cpu_used();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto spent = cpu_used() - cpu;
    taken.clear();
    ASSERT_TRUE(sent);
    // A loop on the failing accept takes a whole core.
    EXPECT_LT(spent, std::chrono::milliseconds(250)) << "the listener spun while out of descriptors";
    const Response r = c.response(5);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "0123456789");
}

// Sent as fast as the socket takes it, a large item floods the engine's
// network process, which then hands the player its first bytes late.
TEST_F(ItemListenerTest, AnAnswerPastItsFirstFourMebibytesGoesAtFourMegabytesASecondWholeAndInOrder) {
    const std::string big = dir + "/big.lv";
    std::string content(12'000'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + (i >> 11)) & 255);
    write_file(big, content);
    files.add(big);
    struct Case {
        const char* range;
        std::size_t first;
    };
    for (const Case& k : {Case{nullptr, 0}, Case{"Range: bytes=1000000-\r\n", 1'000'000}}) {
        SCOPED_TRACE(k.range ? k.range : "whole");
        Client c(port);
        const auto start = Clock::now();
        ASSERT_TRUE(c.send(request("GET", item(big, 0, content.size()), k.range ? k.range : "")));
        const Response r = c.response(30);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ASSERT_EQ(r.body.size(), content.size() - k.first);
        EXPECT_TRUE(r.body == content.substr(k.first));
        const double paced = static_cast<double>(r.body.size() - (4 << 20)) / 4e6;
        EXPECT_GE(seconds, paced * 0.95) << "the answer came faster than its pace";
    }
}

TEST_F(ItemListenerTest, AnAnswerWaitingForItsPaceEndsWhenTheListenerStops) {
    const std::string big = dir + "/big.lv";
    write_file(big, std::string(100'000'000, 'x'));
    files.add(big);
    Client c(port);
    ASSERT_TRUE(c.send(request("GET", item(big, 0, 100'000'000))));
    std::string got;
    bool eof = false;
    while (got.size() < (5u << 20) && !eof) got += c.some(5, eof);
    ASSERT_FALSE(eof);
    // The rest would take about 24 s at the pace.
    const auto start = Clock::now();
    listener.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    while (!eof) got += c.some(5, eof);
    EXPECT_LT(got.size(), 100'000'000u);
}

TEST_F(ItemListenerTest, AFileThatShrinksMidAnswerEndsTheConnection) {
    const std::string big = dir + "/big.lv";
    write_file(big, std::string(10 << 20, 'x'));
    files.add(big);
    Client c(port);
    ASSERT_TRUE(c.send(request("GET", item(big, 0, 10 << 20))));
    std::string got;
    bool eof = false;
    while (got.size() < (4u << 20) && !eof) got += c.some(5, eof);
    ASSERT_FALSE(eof);
    ASSERT_EQ(::truncate(big.c_str(), 1 << 20), 0);
    // Well before the idle drop, which would end a connection left waiting too.
    const auto start = Clock::now();
    while (!eof && Clock::now() - start < std::chrono::seconds(lv::kIdleSeconds / 2)) got += c.some(1, eof);
    EXPECT_TRUE(eof) << "the connection stayed open after the file ended";
    EXPECT_LT(got.size(), (10u << 20) + 200) << "the body was announced whole and sent whole";
}

TEST_F(ItemListenerTest, ALinkOrAPipeSwappedInAfterTheCheckIsNotServed) {
    const std::string link = dir + "/link.lv";
    fs::create_symlink(book, link);
    EXPECT_EQ(ask(request("GET", item(link, 5, 10))).body, "0123456789") << "a link to a handed-out book";

    // Pointed at the secret between the check and the open.
    g_watched = link;
    g_before_open = [&] {
        fs::remove(link);
        fs::create_symlink(dir + "/secret", link);
    };
    Response r = ask(request("GET", item(link, 5, 10)));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body.find("secret"), std::string::npos);

    // A pipe put at a handed-out name between the check and the open: the
    // open does not wait for a writer, and what it opened is not served.
    const std::string swapped = dir + "/swapped.lv";
    write_file(swapped, "head|0123456789|tail");
    files.add(swapped);
    g_watched = swapped;
    g_before_open = [&] {
        fs::remove(swapped);
        ::mkfifo(swapped.c_str(), 0600);
    };
    r = ask(request("GET", item(swapped, 5, 10)));
    {
        // Frees an open that did wait, so the listener can end.
        UniqueFd writer(::open(swapped.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    EXPECT_EQ(r.status, 403) << "the open waited for a writer";

    // A pipe at the book's name: answered at once, and nothing else waits.
    fs::remove(book);
    ASSERT_EQ(::mkfifo(book.c_str(), 0600), 0);
    Client pipe(port);
    ASSERT_TRUE(pipe.send(request("GET", item(book, 5, 10))));
    const std::string other = dir + "/other.lv";
    write_file(other, "head|abcdefghij|tail");
    files.add(other);
    EXPECT_EQ(ask(request("GET", item(other, 5, 10))).body, "abcdefghij");
    r = pipe.response(3);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.closed);
}

}  // namespace
}  // namespace lv::gtk
