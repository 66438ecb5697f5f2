// Image fills ("fillPathImage"): every source layout read pixel for pixel,
// edges repeated outwards, opacity arithmetic, refusals, and scaled fills
// judged by ImageMagick's pixel replication and bilinear resize.

#include "KanloTestSupport.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using kanlotest::KanloTest;
using testing::HasSubstr;
using testsupport::quoted;

// A source from raw bytes, a destination filled with one byte, a fill of the
// whole destination, and a row of gray levels compared.
const char* const kPatternHelpers = R"LUA(
function source(w, h, spp, bps, bytes)
  local i = K.Image.new() i:setImageData(w, h, spp, bps, bytes) return i
end
function dest(w, h, spp, byte)
  return source(w, h, spp, 8, string.rep(string.char(byte), w * h * spp))
end
function fill(d, s, ...)
  local p = K.Path.new() p:rect(0, 0, d:width(), d:height()) d:fillPathImage(p, s, ...)
end
function row(i, ...)
  for x, v in ipairs({...}) do
    if i:getSPP() == 1 then is(i, x - 1, 0, v) else is(i, x - 1, 0, v, v, v) end
  end
end
)LUA";

class ImagePattern : public KanloTest
{
protected:
    void SetUp() override
    {
        KanloTest::SetUp();
        ASSERT_EQ(lua.run(kPatternHelpers), "");
    }

    // Runs the chunk and returns what it wrote to standard error.
    std::string diagnostics(const std::string& code)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(lua.run(code), "") << code;
        return testing::internal::GetCapturedStderr();
    }

    // The pixel bytes of a binary PNM (P5 or P6, maxval 255) or of
    // pixelBytes: the last `count` bytes.
    static std::string pixelBytes(const std::string& pnm, size_t count)
    {
        EXPECT_GE(pnm.size(), count);
        return pnm.size() >= count ? pnm.substr(pnm.size() - count) : std::string();
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(ImagePattern, EverySourceLayoutCopiesPixelForPixel)
{
    // 16-bit samples are in machine byte order (little-endian here): the
    // high byte comes second.
    const Case cases[] = {
        {"1-bit gray: black and white", "local d = dest(8, 1, 3, 7) fill(d, source(8, 1, 1, 1, '\\165')) "
                                        "row(d, 255, 0, 255, 0, 0, 255, 0, 255)"},
        {"2-bit gray: steps of 85", "local d = dest(4, 1, 3, 7) fill(d, source(4, 1, 1, 2, '\\27')) "
                                    "row(d, 0, 85, 170, 255)"},
        {"4-bit gray: steps of 17", "local d = dest(2, 1, 3, 7) fill(d, source(2, 1, 1, 4, '\\60')) row(d, 51, 204)"},
        {"8-bit gray", "local d = dest(2, 1, 3, 7) fill(d, source(2, 1, 1, 8, '\\10\\200')) row(d, 10, 200)"},
        {"16-bit gray: the high byte", "local d = dest(2, 1, 3, 7) fill(d, source(2, 1, 1, 16, '\\52\\18\\255\\171')) "
                                       "row(d, 18, 171)"},
        {"RGB8", "local d = dest(1, 1, 3, 7) fill(d, source(1, 1, 3, 8, '\\1\\2\\3')) is(d, 0, 0, 1, 2, 3)"},
        {"RGB16: the high bytes", "local d = dest(1, 1, 3, 7) fill(d, source(1, 1, 3, 16, '\\0\\17\\0\\34\\0\\51')) "
                                  "is(d, 0, 0, 17, 34, 51)"},
        {"RGBA8 keeps its alpha", "local d = dest(2, 1, 3, 7) "
                                  "fill(d, source(2, 1, 4, 8, '\\10\\20\\30\\255\\90\\90\\90\\0')) "
                                  "is(d, 0, 0, 10, 20, 30) is(d, 1, 0, 7, 7, 7)"},
        {"RGBA16 draws opaque", "local d = dest(1, 1, 3, 7) "
                                "fill(d, source(1, 1, 4, 16, '\\0\\68\\0\\85\\0\\102\\0\\0')) is(d, 0, 0, 68, 85, 102)"},
        {"into gray: the luminance", "local d = dest(1, 1, 1, 7) fill(d, source(1, 1, 3, 8, '\\255\\0\\0')) "
                                     "is(d, 0, 0, 54)"},
        {"no filter, same copy", "local d = dest(2, 1, 3, 7) fill(d, source(2, 1, 1, 8, '\\10\\200'), 1, nil, false) "
                                 "row(d, 10, 200)"},
        {"edges repeat outwards", "local d = dest(4, 4, 3, 7) fill(d, source(2, 2, 1, 8, '\\10\\20\\30\\40')) "
                                  "is(d, 3, 3, 40, 40, 40) is(d, 3, 0, 20, 20, 20) is(d, 0, 3, 30, 30, 30) "
                                  "is(d, 1, 1, 40, 40, 40) is(d, 0, 0, 10, 10, 10)"},
        {"the source is placed by the image's transform", "local d = dest(4, 1, 1, 7) local t = K.Transform.new() "
                                                          "t:translate(2, 0) d:setTransform(t) "
                                                          "fill(d, source(2, 1, 1, 8, '\\10\\200')) "
                                                          "row(d, 7, 7, 10, 200)"},
    };
    runAll(cases);
}

// Alpha becomes floor(opacity byte x a / 255) and the renderer blends with
// ((c - old) x alpha + old x 256) >> 8; black over white worked out by hand.
TEST_F(ImagePattern, OpacityFollowsTheArithmetic)
{
    const Case cases[] = {
        // opacity byte 127, alpha 127: (-255 x 127 + 255 x 256) >> 8 = 128
        {"half over opaque black", "local d = dest(1, 1, 3, 255) fill(d, source(1, 1, 1, 8, '\\0'), 0.5) "
                                   "is(d, 0, 0, 128, 128, 128)"},
        // alpha floor(127 x 200 / 255) = 99: (-255 x 99 + 65280) >> 8 = 156
        {"half over alpha 200", "local d = dest(1, 1, 3, 255) fill(d, source(1, 1, 4, 8, '\\0\\0\\0\\200'), 0.5) "
                                "is(d, 0, 0, 156, 156, 156)"},
        {"zero draws nothing", "local d = dest(1, 1, 3, 255) fill(d, source(1, 1, 1, 8, '\\0'), 0) is(d, 0, 0, 255)"},
        // Kept to its low 8 bits, 1.5 would be 126 and barely show.
        {"above 1 is opaque", "local d = dest(1, 1, 3, 255) fill(d, source(1, 1, 1, 8, '\\0'), 1.5) is(d, 0, 0, 0)"},
        {"NaN is 0", "local d = dest(1, 1, 3, 255) fill(d, source(1, 1, 1, 8, '\\0'), 0/0) is(d, 0, 0, 255)"},
    };
    runAll(cases);
}

TEST_F(ImagePattern, SourcesItCannotReadAreRefused)
{
    struct Row {
        const char* why;
        const char* source;
        const char* message;
    };
    const Row rows[] = {
        {"no pixels", "K.Image.new()", "render_solid_image: no image data!\n"},
        {"two samples", "source(2, 2, 2, 8, string.rep('\\200', 8))",
         "render_solid_image: unsupported source layout: 2 samples of 8 bits\n"},
        {"4-bit RGB", "source(2, 2, 3, 4, string.rep('\\200', 6))",
         "render_solid_image: unsupported source layout: 3 samples of 4 bits\n"},
        {"32-bit RGBA", "source(1, 1, 4, 32, string.rep('\\200', 16))",
         "render_solid_image: unsupported source layout: 4 samples of 32 bits\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(diagnostics(std::string("local d = dest(2, 2, 3, 7) fill(d, ") + r.source +
                              ") for y = 0, 1 do for x = 0, 1 do is(d, x, y, 7, 7, 7) end end"),
                  r.message);
    }
}

// A source made by ImageMagick, filled through a scaling by 2: nearest
// neighbour must replicate pixels as "-scale 200%" does, bilinear must
// agree with "-interpolative-resize 200%" away from the edges.
TEST_F(ImagePattern, ScaledFillsMatchImageMagick)
{
    const std::string src = dir.file("source.ppm"), nn = dir.file("nn.ppm"), bl = dir.file("bl.ppm");
    ASSERT_EQ(testsupport::run("convert -seed 7 -size 8x8 plasma: -depth 8 " + quoted(src)).status, 0);
    ASSERT_EQ(testsupport::run("convert " + quoted(src) + " -scale 200% -depth 8 " + quoted(nn)).status, 0);
    ASSERT_EQ(testsupport::run("convert " + quoted(src) + " -interpolate bilinear -interpolative-resize 200% "
                               "-depth 8 " + quoted(bl))
                  .status,
              0);
    lua.setBytes("bytes", testsupport::readFile(src));
    ASSERT_EQ(lua.run("local s = K.Image.new() assert(s:setImageMem(bytes, 'pnm')) "
                      "local t = K.Transform.new() t:scale(2) "
                      "local a, b = dest(16, 16, 3, 0), dest(16, 16, 3, 0) "
                      "fill(a, s, 1, t, false) fill(b, s, 1, t, true) "
                      "nearest, bilinear = pixelBytes(a), pixelBytes(b)"),
              "");
    const size_t count = 16 * 16 * 3;
    EXPECT_EQ(pixelBytes(lua.bytes("nearest"), count), pixelBytes(testsupport::readFile(nn), count));

    const std::string ours = pixelBytes(lua.bytes("bilinear"), count);
    const std::string theirs = pixelBytes(testsupport::readFile(bl), count);
    ASSERT_EQ(ours.size(), theirs.size());
    for (int y = 1; y < 15; ++y)
        for (int x = 1; x < 15; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = size_t((y * 16 + x) * 3 + c);
                EXPECT_LE(std::abs(int(static_cast<unsigned char>(ours[i])) - int(static_cast<unsigned char>(theirs[i]))), 2)
                    << x << "," << y << " sample " << c;
            }
}
