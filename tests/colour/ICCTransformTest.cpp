// The colour transform: worked examples, the stores of every pixel format,
// the traces of the two paths and the profiles it must leave alone.

#include "colour/ICCTransform.hpp"

#include "image/ImageCodec.hpp"

#include "ColourTestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace icctest;

// Keeps applyICC's return value together with everything traced during the call, so a case can
// check both from one conversion. A true result does not say that pixels changed: the profiles
// without table or curves return true as well.
struct Converted {
    bool result;
    std::string trace;
};

Converted convert(Image& image, const std::string& profile)
{
    // The capture has to exist before applyICC runs, and the return statement reads its text while
    // it is still alive.
    TraceCapture trace;
    std::istringstream stream(profile);
    const bool result = applyICC(image, stream);
    return {result, trace.text()};
}

// A table profile whose 2-point grid holds the same three values at every
// point, with two-entry identity input and output tables.
std::string uniformGridProfile(const std::string& pcs, uint16_t v0, uint16_t v1, uint16_t v2,
                               const std::vector<Tag>& more = {})
{
    // With all grid points equal, interpolation gives the same three values wherever a pixel lands
    // in the grid, so the expected result does not depend on the input colour.
    Mft2 t;
    t.gridPoints = 2;
    for (int c = 0; c < 3; ++c)
        t.input[c] = t.output[c] = {0, 65535};
    // Two points along each of three input channels make 2 * 2 * 2 = 8 grid points, each holding
    // three output values.
    for (int i = 0; i < 8; ++i)
        t.grid.insert(t.grid.end(), {v0, v1, v2});
    // The extra tags are copied because the parameter is const; the table is appended after them.
    std::vector<Tag> tags = more;
    tags.push_back({"A2B0", mft2(t)});
    return profile(pcs, tags);
}

// Four clearly different pixels, enough for the 4 x 1 images. Under a constant profile they must
// all become the same colour, and under a profile that is ignored each must keep its own.
std::vector<std::vector<int>> someColours()
{
    return {{0, 0, 0}, {255, 255, 255}, {12, 200, 99}, {128, 64, 250}};
}

TEST(ApplyICC, WorkedExamples)
{
    struct Case {
        const char* why;
        std::string profile;
        std::vector<int> expected;
    };
    // In the Lab case 65280 is 0xFF00, which encodes L 100 in this 16-bit table format, and 32768
    // is 0x8000, which encodes 0 for a and b.
    const Case cases[] = {
        // D50 white becomes linear sRGB 1.00009, 1.00001, 0.99956; the stores
        // truncate, so blue ends at 254.
        {"Lab grid of L 100, a 0, b 0", uniformGridProfile("Lab ", 65280, 32768, 32768), {255, 255, 254}},
        // trunc(32768 / 65535 * 255): no adaptation, transfer or rounding.
        {"device values passed through", uniformGridProfile("RGB ", 32768, 32768, 32768), {127, 127, 127}},
        // u1Fixed15: 31595, 32768, 27030 are D50's 0.9642, 1, 0.8249, white
        // in sRGB (taken as fractions of 65535 they would give about 187).
        {"XYZ grid of the D50 white", uniformGridProfile("XYZ ", 31595, 32768, 27030, {{"wtpt", xyzTagD50()}}),
         {255, 255, 254}},
    };
    // A failed conversion ends the whole test, because the pixel comparisons after it would mean
    // nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(4, 1, 3, 8, someColours());
        ASSERT_TRUE(convert(image, c.profile).result);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(image, x, 0), c.expected) << x;
    }
}

TEST(ApplyICC, StoresInEveryPixelFormat)
{
    // Device values passed through: each channel becomes trunc(v / 65535 *
    // max); grey formats store (11 R + 16 G + 5 B) / 32 of the 8- or 16-bit
    // channels and keep its top bits.
    const std::string bright = uniformGridProfile("RGB ", 33000, 40000, 30000);  // 128, 155, 116
    // Grey of three equal channels is (11 + 16 + 5) * 127 / 32 = 127, one below 128, so the top
    // bit is clear. This is the closest grey8 value that must still give a 0 in a 1-bit image.
    const std::string dim = uniformGridProfile("RGB ", 32700, 32700, 32700);     // 127 in every channel
    struct Case {
        const char* why;
        int spp, bps;
        // Points at one of the two strings above, which outlive the table of cases.
        const std::string* profile;
        std::vector<int> expected;
    };
    // grey8 of 128, 155, 116: (1408 + 2480 + 580) / 32 = 139
    const Case cases[] = {
        {"1-bit set at grey8 139", 1, 1, &bright, {1}},
        {"1-bit clear at grey8 127", 1, 1, &dim, {0}},
        {"2-bit", 1, 2, &bright, {139 / 64}},
        {"4-bit", 1, 4, &bright, {139 / 16}},
        {"8-bit grey", 1, 8, &bright, {139}},
        {"16-bit grey", 1, 16, &bright, {(11 * 33000 + 16 * 40000 + 5 * 30000) / 32}},
        {"8-bit RGB", 3, 8, &bright, {128, 155, 116}},
        {"16-bit RGB", 3, 16, &bright, {33000, 40000, 30000}},
        {"8-bit RGBA keeps alpha", 4, 8, &bright, {128, 155, 116, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Only the RGBA case starts from a non-zero pixel. Its alpha of 77 is neither 0 nor 255,
        // so a store that cleared alpha or made it opaque would be noticed.
        const std::vector<int> pixel = c.spp == 4 ? std::vector<int>{1, 2, 3, 77} : std::vector<int>(size_t(c.spp), 0);
        // 3 pixels so that sub-byte rows end inside a byte; two rows.
        Image image = makeImage(3, 2, c.spp, c.bps, std::vector<std::vector<int>>(6, pixel));
        ASSERT_TRUE(convert(image, *c.profile).result);
        // The second row shows whether storing resumes at the right place after a row that stopped
        // partway through a byte, as 3 pixels of 4 bits do after 12 bits.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(pixelAt(image, x, y), c.expected) << x << ", " << y;
    }
}

TEST(ApplyICC, OneEntryTablesAndOnePointGridsAreConstants)
{
    // A table of one entry has no neighbour to interpolate with, so its value must come out for
    // every input. The expected pixels therefore derive from the output tables alone; the 30000 of
    // the input tables and the 1, 2, 3 of the grid have no influence.
    Mft2 t;
    t.gridPoints = 1;
    for (int c = 0; c < 3; ++c) {
        t.input[c] = {30000};
        t.output[c] = {uint16_t(10000 * (c + 1))};
    }
    t.grid = {1, 2, 3};
    Image image = makeImage(4, 1, 3, 8, someColours());
    ASSERT_TRUE(convert(image, profile("RGB ", {{"A2B0", mft2(t)}})).result);
    for (int x = 0; x < 4; ++x)  // trunc(10000 / 65535 * 255) and so on
        EXPECT_EQ(pixelAt(image, x, 0), (std::vector<int>{38, 77, 116})) << x;
}

TEST(ApplyICC, TracesOfThePaths)
{
    // Only the end of the trace is compared, since the profile reader may have traced lines of its
    // own before it.
    struct Case {
        const char* why;
        std::string profile;
        int bps;
        const char* ending;
    };
    const std::string xyz = xyzTag(0.4, 0.3, 0.2);
    // All three channels share one curve and one colorant, so the three traced scales must be
    // equal.
    const auto toneCurves = [&](const std::string& curve) {
        return profile("XYZ ", {{"rTRC", curve}, {"gTRC", curve}, {"bTRC", curve}, {"rXYZ", xyz}, {"gXYZ", xyz},
                                {"bXYZ", xyz}});
    };
    // The scales are (entries - 1) / largest sample value: 255 / 255 = 1, 1023 / 255 = 4.01176 and
    // 1023 / 65535 = 0.01561. The last number agrees with 65535 / largest sample value, 257 for 8
    // bits and 1 for 16.
    const Case cases[] = {
        {"table", xyzMft2Profile(), 8, "lutIn: 256\nlut3D: 17\nlutOut: 96\n"},
        {"256-entry curves on 8 bits: scale 1", toneCurves(curv(powerCurve(256, 2))), 8,
         "lutIn: 0\nlut3D: 0\nlutOut: 0\n1 1 1 257\n"},
        {"1024-entry curves on 8 bits", toneCurves(curv(powerCurve(1024, 2))), 8, "\n4.01176 4.01176 4.01176 257\n"},
        {"1024-entry curves on 16 bits", toneCurves(curv(powerCurve(1024, 2))), 16, "\n0.01561 0.01561 0.01561 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(1, 1, 3, c.bps, {{0, 0, 0}});
        const std::string trace = convert(image, c.profile).trace;
        const std::string ending = c.ending;
        // Must come before the substr: with a shorter trace the unsigned subtraction would wrap
        // round and substr would throw.
        ASSERT_GE(trace.size(), ending.size());
        EXPECT_EQ(trace.substr(trace.size() - ending.size()), ending);
    }
}

TEST(ApplyICC, ProfilesWithoutTableOrToneCurvesLeaveThePixels)
{
    // Bytes 36 to 39 of an ICC header hold the signature "acsp"; in capitals it no longer matches,
    // while the rest of the profile stays intact.
    std::string noSignature = shippedProfile("srgb");
    noSignature.replace(36, 4, "ACSP");
    struct Case {
        const char* why;
        std::string profile;
        // An empty string is found in any trace, so the cases that use it rely on the ending and
        // the pixels alone.
        const char* line;  // a line the reader traced on the way
    };
    const Case cases[] = {
        {"CMYK table refused", shippedProfile("default_cmyk"), "unsupported A2B0 channels: 4 3\n"},
        {"8-bit table", shippedProfile("lab"), "unsupported A2B tag: mft1\n"},
        {"zero-entry tone curves", shippedProfile("scrgb"), "readCurv: curv 0\n"},
        {"grey tone curve only", shippedProfile("sgray"), "kTRC"},
        {"no profile signature", noSignature, ""},
        {"empty stream", "", ""},
    };
    const auto colours = someColours();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image = makeImage(4, 1, 3, 8, colours);
        const Converted result = convert(image, c.profile);
        // Having nothing to apply counts as success; false is what an unsupported image layout
        // returns.
        EXPECT_TRUE(result.result);
        EXPECT_NE(result.trace.find(c.line), std::string::npos) << result.trace;
        const std::string ending = "lutIn: 0\nlut3D: 0\nlutOut: 0\nno 3d LUT and no TRC!\n";
        ASSERT_GE(result.trace.size(), ending.size());
        EXPECT_EQ(result.trace.substr(result.trace.size() - ending.size()), ending);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(image, x, 0), colours[size_t(x)]);
    }
}

TEST(ApplyICC, LayoutWithoutInstanceReadsNothing)
{
    // Two samples per pixel is the unsupported layout. The profile is one that converts an RGB
    // image elsewhere in these tests, so the refusal comes from the image.
    Image image = makeImage(2, 1, 2, 8, {{1, 2}, {3, 4}});
    TraceCapture trace;
    std::istringstream stream(shippedProfile("a98"));
    EXPECT_FALSE(applyICC(image, stream));
    EXPECT_EQ(trace.text(), "");
    // Together with the empty trace this shows that the layout is checked before the profile is
    // read, which leaves the stream at its start for the caller.
    EXPECT_EQ(stream.tellg(), 0);
    EXPECT_EQ(pixelAt(image, 1, 0), (std::vector<int>{3, 4}));
}

TEST(ApplyICC, MarksAnImageReadThroughACodecModified)
{
    // Has to precede the Read, which needs a registered codec to recognise the PPM.
    registerStandardCodecs();
    // The stream is built from a C string, which ends at the first zero byte, so none of the three
    // raw samples may be 0.
    std::istringstream ppm("P6\n1 1\n255\n\x20\x40\x60");
    Image image;
    ASSERT_NE(ImageCodec::Read(&ppm, image, "", "", 0), 0);
    image.modified = false;  // as a codec that keeps the encoded data leaves it
    ASSERT_TRUE(convert(image, shippedProfile("a98")).result);
    EXPECT_TRUE(image.modified);
    // Proves that the pixel really was converted and the flag not merely set; the exact colour is
    // not the subject here.
    EXPECT_NE(pixelAt(image, 0, 0), (std::vector<int>{0x20, 0x40, 0x60}));
}

}  // namespace
