// The colour transform judged by lcms2: every colour of a 17^3 lattice
// through Debian's RGB profiles and the synthetic table profiles, in 8-bit
// and 16-bit RGB, grey and RGBA, against transicc; a whole page through
// imgtool against tificc.
//
// Our 8-bit stores truncate, so an 8-bit result is held against the integer
// part of transicc's unrounded value; 16-bit results (on the 8-bit scale)
// against the value itself.

#include "colour/ICCTransform.hpp"

#include "ColourTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace icctest;

struct JudgedProfile {
    const char* name;
    std::string bytes;
    int tolerance;  // per channel, on the 8-bit scale
};

std::vector<JudgedProfile> judgedProfiles()
{
    std::vector<JudgedProfile> profiles;
    // Tone curves and colorants: one-entry gammas (a98, rommrgb), two-entry
    // curves (ps_rgb), 1024- and 2048-entry curves.
    for (const char* name : {"a98", "default_rgb", "esrgb", "ps_rgb", "rommrgb", "srgb"})
        profiles.push_back({name, shippedProfile(name), 1});
    profiles.push_back({"XYZ mft2", xyzMft2Profile(), 1});
    profiles.push_back({"XYZ mAB, 16-bit grid", mabProfile(2), 1});
    profiles.push_back({"XYZ mAB, 8-bit grid", mabProfile(1), 1});
    profiles.push_back({"Lab mft2", labMft2Profile(), 2});
    return profiles;
}

void applyProfile(Image& image, const std::string& profile)
{
    TraceCapture quiet;
    std::istringstream stream(profile);
    ASSERT_TRUE(applyICC(image, stream));
}

TEST(ICCJudge, LatticeMatchesTransiccInEveryFormat)
{
    const auto colours = latticeColours();
    const int w = 17 * 17, h = 17;
    std::vector<std::vector<int>> rgb8, rgb16, rgba8, grey8;
    for (size_t i = 0; i < colours.size(); ++i) {
        const auto& c = colours[i];
        rgb8.push_back({c[0], c[1], c[2]});
        rgb16.push_back({c[0] * 257, c[1] * 257, c[2] * 257});
        rgba8.push_back({c[0], c[1], c[2], int(i % 256)});
    }
    const auto levels = latticeLevels();
    for (int v : levels)
        grey8.push_back({v});

    testsupport::TempDir dir;
    for (const JudgedProfile& p : judgedProfiles()) {
        SCOPED_TRACE(p.name);
        testsupport::writeFile(dir.file("p.icc"), p.bytes);
        const auto judged = transiccToSRGB(dir.file("p.icc"), colours);

        Image rgb = makeImage(w, h, 3, 8, rgb8), wide = makeImage(w, h, 3, 16, rgb16);
        Image rgba = makeImage(w, h, 4, 8, rgba8), grey = makeImage(17, 1, 1, 8, grey8);
        for (Image* image : {&rgb, &wide, &rgba, &grey})
            applyProfile(*image, p.bytes);

        for (size_t i = 0; i < colours.size(); ++i) {
            const int x = int(i % size_t(w)), y = int(i / size_t(w));
            const auto ours8 = pixelAt(rgb, x, y), ours16 = pixelAt(wide, x, y), oursA = pixelAt(rgba, x, y);
            for (size_t k = 0; k < 3; ++k) {
                const double exact = std::clamp(judged[i][k], 0.0, 255.0);
                EXPECT_LE(std::fabs(ours8[k] - std::floor(exact)), p.tolerance) << "8-bit colour " << i << ", " << k;
                EXPECT_LE(std::fabs(ours16[k] / 257.0 - exact), p.tolerance) << "16-bit colour " << i << ", " << k;
                EXPECT_EQ(oursA[k], ours8[k]) << "RGBA colour " << i;
            }
            EXPECT_EQ(oursA[3], int(i % 256)) << "alpha of colour " << i;
        }
        // Grey pixels are the lattice's grey diagonal, stored as the weighted
        // grey of the converted colour.
        for (size_t j = 0; j < levels.size(); ++j) {
            const size_t i = (j * 17 + j) * 17 + j;
            int weighted[3];
            for (size_t k = 0; k < 3; ++k)
                weighted[k] = int(std::clamp(judged[i][k], 0.0, 255.0));
            const int expected = (11 * weighted[0] + 16 * weighted[1] + 5 * weighted[2]) / 32;
            EXPECT_LE(std::abs(pixelAt(grey, int(j), 0)[0] - expected), p.tolerance) << "grey " << levels[j];
        }
    }
}

// A page of smooth ramps and hard edges, written by our TIFF writer so that
// tificc sees no chromaticity tags to build a profile from.
std::string pagePPM()
{
    const int w = 256, h = 96;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ppm += char(x);
            ppm += char(y * 255 / (h - 1));
            ppm += char((x / 8 + y / 8) % 2 ? 255 - x : (x * y) & 0xFF);
        }
    return ppm;
}

TEST(ICCJudge, PageThroughImgtoolMatchesTificc)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("page.ppm"), pagePPM());
    const std::string tool = testsupport::quoted(testsupport::imgtool());
    ASSERT_EQ(testsupport::run(tool + " " + testsupport::quoted(dir.file("page.ppm")) + " " +
                               testsupport::quoted(dir.file("page.tif")))
                  .status,
              0);
    struct Case {
        const char* name;
        std::string profilePath;
    };
    testsupport::writeFile(dir.file("xyz.icc"), xyzMft2Profile());
    const Case cases[] = {{"a98", shippedProfilePath("a98")}, {"XYZ mft2", dir.file("xyz.icc")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = testsupport::quoted(c.profilePath);
        const auto ours = testsupport::run(tool + " --icc " + profile + " " + testsupport::quoted(dir.file("page.tif")) +
                                           " " + testsupport::quoted(dir.file("ours.tif")) + " 2>/dev/null");
        ASSERT_EQ(ours.status, 0);
        ASSERT_EQ(testsupport::run("tificc -t1 -c0 -i " + profile + " -o '*sRGB' " +
                                   testsupport::quoted(dir.file("page.tif")) + " " +
                                   testsupport::quoted(dir.file("lcms.tif")) + " 2>/dev/null")
                      .status,
                  0);
        // ImageMagick's peak absolute error, normalised to 0..1.
        const auto pae = testsupport::run("compare -metric PAE " + testsupport::quoted(dir.file("ours.tif")) + " " +
                                              testsupport::quoted(dir.file("lcms.tif")) + " null:",
                                          true);
        const auto open = pae.output.find('(');
        ASSERT_NE(open, std::string::npos) << pae.output;
        EXPECT_LE(std::stod(pae.output.substr(open + 1)) * 255, 1.0 + 1e-6) << pae.output;
    }
}

}  // namespace
