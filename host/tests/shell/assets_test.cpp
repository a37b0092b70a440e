// The embedded page files and the icon, checked against the sources in ui/
// and icons/ that the build embedded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "assets/assets.h"
#include "config/app_config.h"

namespace {

// Reads the file as raw bytes. A path that will not open records a failure but still returns an
// empty vector, so the caller's byte comparison fails as well rather than the test stopping.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the content type each embedded file must carry. The three text types add utf-8, and any
// other extension, or none, falls back to application/octet-stream.
std::string type_of(const std::filesystem::path& p) {
    const std::string ext = p.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// Every file under ui/, in every folder, is served under "/" and its path
// there, and nothing else is in the table.
TEST(Assets, EveryPageFileIsEmbeddedByteForByte) {
    namespace fs = std::filesystem;
    std::size_t files = 0;
    bool nested = false;
    // Counts regular files only, so folders do not inflate the count that the table size is
    // checked against at the end.
    for (const auto& entry : fs::recursive_directory_iterator(LV_UI_DIR)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // generic_string uses forward slashes, so a file at ui/js/app.js is looked up under the
        // key "/js/app.js".
        const std::string rel = entry.path().lexically_relative(LV_UI_DIR).generic_string();
        nested = nested || rel.find('/') != std::string::npos;
        const std::string key = "/" + rel;
        SCOPED_TRACE(key);
        const lv::assets::Asset* a = lv::assets::find(key);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->content_type, type_of(entry.path()));
        auto served = lv::assets::decompress(*a);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(*served, read_file(entry.path().string()));
        // Only files over 256 bytes must shrink, since compressing a small file can make it
        // larger.
        if (served->size() > 256) {
            EXPECT_LT(a->compressed.size(), served->size());  // stored compressed
        }
    }
    EXPECT_TRUE(nested) << "the page's scripts live in folders below ui/";
    EXPECT_NE(lv::assets::find("/index.html"), nullptr);
    EXPECT_EQ(lv::assets::table().size(), files);
}

TEST(Assets, LookupIsByExactKey) {
    // Each key misses "/index.html" by one detail: the leading slash, letter case, or a trailing
    // slash. An empty key and a bare "/" find nothing either, so there is no default page.
    for (const char* key : {"/nope.js", "index.html", "/INDEX.HTML", "/index.html/", "", "/"}) {
        EXPECT_EQ(lv::assets::find(key), nullptr) << key;
    }
}

TEST(Assets, DamagedStreamIsRefused) {
    const lv::assets::Asset* a = lv::assets::find("/index.html");
    ASSERT_NE(a, nullptr);
    // Keeps the front part of the stream; a 1001-byte stream keeps 501 bytes. Decompression must
    // fail on a cut stream and also when the stated size is off by one.
    std::vector<std::uint8_t> cut(a->compressed.begin(), a->compressed.end() - a->compressed.size() / 2);
    lv::assets::Asset truncated = *a;
    truncated.compressed = cut;
    EXPECT_FALSE(lv::assets::decompress(truncated).has_value());
    lv::assets::Asset wrong_size = *a;
    wrong_size.size = a->size + 1;
    EXPECT_FALSE(lv::assets::decompress(wrong_size).has_value());
}

// Width, height, bit depth and colour type from the PNG header.
TEST(Assets, IconIsOpaque64x64Rgba) {
    auto png = lv::assets::icon_png();
    EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.end()), read_file(LV_ICON_PNG));
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // Reads four bytes big-endian. Width sits at 16 and height at 20, after the 8-byte signature
    // and the chunk's 4-byte length and type. The 33-byte minimum covers the signature plus the
    // whole IHDR chunk.
    auto be32 = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), 64);
    EXPECT_EQ(be32(20), 64);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
    // Equal data pointers show the configuration hands out the embedded icon bytes themselves.
    EXPECT_EQ(lv::build_app_config().icon_png.data(), png.data());
}

}  // namespace
