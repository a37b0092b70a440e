// Request bodies of host calls: read whole, and a body of stated length
// lands in one buffer of exactly that size (no second allocation and copy).
#include <gtest/gtest.h>

#include <optional>

#include "gtk/asset_origin.h"

namespace lv::gtk {
namespace {

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    return b;
}

// A stream over `body`, as the web view hands a call's body over.
GInputStream* stream_of(const Bytes& body) {
    auto* copy = new Bytes(body);
    GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                               [](gpointer p) { delete static_cast<Bytes*>(p); }, copy);
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return in;
}

TEST(RequestBody, IsReadWholeWhateverLengthIsStated) {
    constexpr std::size_t kPiece = 8 << 20;
    struct Case {
        std::size_t size;
        goffset declared;
        std::optional<std::size_t> capacity;  // when the buffer must be just the body
    };
    const std::vector<Case> cases = {
        {kPiece, kPiece, kPiece},          // a page's piece, as it arrives
        {1, 1, 1},
        {kPiece, 0, std::nullopt},         // nothing stated: grows
        {kPiece, -1, std::nullopt},
        {200000, 100000, std::nullopt},    // more than stated still arrives whole
        {1000, 5000, std::nullopt},        // less than stated
        {0, 0, std::nullopt},
        {64 << 20, 0, std::nullopt},       // the most a call may hold, unstated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " declared " << c.declared);
        const Bytes body = pattern(c.size);
        GInputStream* in = stream_of(body);
        Bytes out;
        std::string error;
        EXPECT_TRUE(read_request_body(in, c.declared, out, error)) << error;
        EXPECT_TRUE(out == body);
        if (c.capacity) {
            EXPECT_EQ(out.capacity(), *c.capacity);
        }
        g_object_unref(in);
    }
}

// Over the bound a body is refused: a stated length before anything is read
// or allocated, an unstated one as soon as a byte past the bound arrives.
TEST(RequestBody, OverSixtyFourMiBIsRefused) {
    struct Case {
        std::size_t size;
        goffset declared;
        std::size_t left_unread;
    };
    constexpr std::size_t kLimit = 64 << 20;
    const std::vector<Case> cases = {
        {kLimit + 1, 0, 0},
        {kLimit + 1, -1, 0},
        {kLimit + 1, 1000, 0},
        // Unstated and longer: read no further than the byte past the bound.
        {kLimit + 4096, 0, 4095},
        {kLimit + 4096, -1, 4095},
        {70 << 20, 70 << 20, 70 << 20},
        {16, goffset{1} << 40, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " declared " << c.declared);
        GInputStream* in = stream_of(pattern(c.size));
        Bytes out;
        std::string error;
        EXPECT_FALSE(read_request_body(in, c.declared, out, error));
        EXPECT_EQ(error, "вызов больше 64 MiB не принимается");
        EXPECT_TRUE(out.empty());
        if (c.left_unread) {
            Bytes rest(c.size + 1);
            gsize got = 0;
            g_input_stream_read_all(in, rest.data(), rest.size(), &got, nullptr, nullptr);
            EXPECT_EQ(got, c.left_unread);
        }
        g_object_unref(in);
    }
}

}  // namespace
}  // namespace lv::gtk
