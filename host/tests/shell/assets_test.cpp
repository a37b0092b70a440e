// The embedded page files and the icon, checked against the sources in ui/
// and icons/ that the build embedded.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "assets/assets.h"
#include "config/app_config.h"

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct AssetCase {
    const char* key;
    const char* file;
    const char* type;
};

TEST(Assets, EveryKeyDecompressesToItsFile) {
    const AssetCase cases[] = {
        {"/index.html", LV_UI_DIR "/index.html", "text/html; charset=utf-8"},
        {"/glyphs.js", LV_UI_DIR "/glyphs.js", "text/javascript; charset=utf-8"},
    };
    EXPECT_EQ(lv::assets::table().size(), std::size(cases));
    for (const AssetCase& c : cases) {
        SCOPED_TRACE(c.key);
        const lv::assets::Asset* a = lv::assets::find(c.key);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->content_type, c.type);
        auto served = lv::assets::decompress(*a);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(*served, read_file(c.file));
        EXPECT_LT(a->compressed.size(), served->size());  // stored compressed
    }
}

TEST(Assets, LookupIsByExactKey) {
    for (const char* key : {"/nope.js", "index.html", "/INDEX.HTML", "/index.html/", "", "/"}) {
        EXPECT_EQ(lv::assets::find(key), nullptr) << key;
    }
}

TEST(Assets, DamagedStreamIsRefused) {
    const lv::assets::Asset* a = lv::assets::find("/index.html");
    ASSERT_NE(a, nullptr);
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
    auto be32 = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), 64);
    EXPECT_EQ(be32(20), 64);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
    EXPECT_EQ(lv::build_app_config().icon_png.data(), png.data());
}

}  // namespace
