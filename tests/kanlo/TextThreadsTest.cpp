// Text on two threads at once: each thread runs its own Lua state, whose
// font engine and glyph cache are its own, and must draw what one thread
// alone draws. Also built with ThreadSanitizer.

#include "KanloTestSupport.hpp"
#include "TestSupport.hpp"

#include "drawing/ImageRenderer.hpp"
#include "drawing/Text.hpp"
#include "image/Image.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

const char* const kDejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kRounds = 500;

// A page drawn by `kRounds` glyph paths filled in a faint colour, so that
// every round shows in the result, then the same glyphs rasterised straight
// from the Text into a second page; both pages' bytes.
std::string drawPages(const std::string& fontBytes)
{
    testsupport::LuaTestState lua;
    EXPECT_EQ(lua.run("K = require 'Kanlo'"), "");
    EXPECT_EQ(lua.run(kanlotest::kPixelBytes), "");
    lua.setBytes("fontBytes", fontBytes);
    EXPECT_EQ(lua.run("text = K.Text.new() assert(text:setFont('DejaVu Sans', 'Book', 24, fontBytes)) "
                      "codes = {72, 101, 103, 111, 87, 38, 0x263A} "
                      "local page = K.Image.new() page:setImageData(96, 32, 1, 8, string.rep('\\0', 96 * 32)) "
                      "page:color(1, 1, 1, 0.1) "
                      "for n = 1, " + std::to_string(kRounds) + " do local p = K.Path.new() "
                      "  if text:selectGlyph(codes[n % #codes + 1]) then text:addToPath(n % 7 * 9, 24, p) end "
                      "  page:fillPath(p) end "
                      "paths = pixelBytes(page)"),
              "");
    Text* text = kanlotest::globalObject<Text>(lua.L, "text");
    EXPECT_NE(text, nullptr);
    if (!text)
        return "";

    Image page;
    page.spp = 1;
    page.bps = 8;
    page.resize(96, 32);
    std::memset(page.getRawData(), 0, 96 * 32);
    for (int n = 1; n <= kRounds; ++n) {
        EXPECT_EQ(lua.run("text:selectGlyph(codes[" + std::to_string(n) + " % #codes + 1])"), "");
        ScanlineRasterizer ras;
        clipToImage(ras, page);
        rasterizeGlyph(ras, n % 7 * 9, 24, *text, Transform(), 1);
        renderSolid(ras, page, agg::rgba8(255, 255, 255, 26));
    }
    return lua.bytes("paths") + std::string(reinterpret_cast<const char*>(page.getRawData()), 96 * 32);
}

}  // namespace

TEST(TextThreads, TwoStatesDrawWhatOneDraws)
{
    kanlotest::registerEverything();
    const std::string font = testsupport::readFile(kDejaVuSansFile);
    const std::string alone = drawPages(font);
    ASSERT_EQ(alone.size(), 2u * 96 * 32);
    std::string first, second;
    std::thread a([&] { first = drawPages(font); });
    std::thread b([&] { second = drawPages(font); });
    a.join();
    b.join();
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
    // The glyphs were drawn: both halves hold ink.
    EXPECT_NE(alone.substr(0, 96 * 32).find_first_not_of('\0'), std::string::npos);
    EXPECT_NE(alone.substr(96 * 32).find_first_not_of('\0'), std::string::npos);
}
