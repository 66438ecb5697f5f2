// The JPEG codec behind the geometry front ends: the Exif orientation applied
// on read, lossless where whole blocks allow it and in pixels elsewhere, and
// the reduced-size decode behind scale. jpegtran, djpeg and pamflip judge.

#include "GeometryTestSupport.hpp"
#include "TestSupport.hpp"

#include "image/ImageCodec.hpp"
#include "processing/CodecSteps.hpp"
#include "processing/Rotate.hpp"
#include "processing/Scale.hpp"

#include <gtest/gtest.h>

#include <iostream>

using geometry::readPnm;
using geometry::samePixels;
using geometry::writePnm;
using testsupport::quoted;
using testsupport::run;
using testsupport::TempDir;

namespace {

class JpegGeometry : public testing::Test
{
protected:
    void SetUp() override
    {
        registerStandardCodecs();
        installCodecPixelSteps();
        quiet = std::cerr.rdbuf(nullptr);  // the codec's progress lines
    }
    void TearDown() override
    {
        std::cerr.rdbuf(quiet);
        std::cerr.clear();
    }

    // A colour JPEG of w x h with 2x2 chroma, made by cjpeg.
    std::string makeJpeg(int w, int h)
    {
        const Image picture = geometry::makeImage({"rgb8", 3, 8}, w, h, [](int x, int y, int c) {
            return c == 0 ? x * 255 / 70 : c == 1 ? y * 255 / 70 : ((x / 5 + y / 7) % 2) * 200;
        });
        writePnm(dir.file("in.ppm"), picture);
        const std::string path = dir.file("in.jpg");
        EXPECT_EQ(run("cjpeg -sample 2x2 " + quoted(dir.file("in.ppm")) + " > " + quoted(path)).status, 0);
        return path;
    }

    // The P5/P6 a shell pipeline writes.
    Image judged(const std::string& pipeline)
    {
        const std::string out = dir.file("judge.pnm");
        EXPECT_EQ(run(pipeline + " > " + quoted(out)).status, 0) << pipeline;
        return readPnm(out);
    }

    TempDir dir;
    std::streambuf* quiet = nullptr;
};

}  // namespace

TEST_F(JpegGeometry, ExifOrientationTurnsLosslesslyOrInPixels)
{
    struct Orientation {
        unsigned value;
        const char* jpegtran;  // the lossless equivalent
        const char* pamflip;   // the same move on decoded pixels
    };
    const Orientation orientations[] = {
        {2, "-flip horizontal", "-lr"}, {3, "-rotate 180", "-r180"}, {4, "-flip vertical", "-tb"},
        {5, "-transpose", "-xy"},       {6, "-rotate 90", "-cw"},     {7, "-transverse", "-xy | pamflip -r180"},
        {8, "-rotate 270", "-ccw"},
    };
    struct Size {
        int w, h;
        bool whole;  // both sides whole 16-pixel blocks
    };
    for (const Size& size : {Size{64, 48, true}, Size{70, 50, false}}) {
        const std::string path = makeJpeg(size.w, size.h);
        for (const Orientation& o : orientations) {
            SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h) + ", orientation " +
                         std::to_string(o.value));
            ASSERT_EQ(run("exiftool -q -overwrite_original -Orientation#=" + std::to_string(o.value) + " " +
                          quoted(path))
                          .status,
                      0);
            Image image;
            ASSERT_EQ(ImageCodec::Read(path, image), 1);
            // Lossless transforms keep the image lazily loaded and unmodified.
            EXPECT_EQ(image.modified, !size.whole);
            std::string why;
            const Image expected =
                size.whole ? judged("jpegtran " + std::string(o.jpegtran) + " " + quoted(path) + " | djpeg -pnm")
                           : judged("djpeg -pnm " + quoted(path) + " | pamflip " + o.pamflip);
            EXPECT_TRUE(samePixels(image, expected, &why)) << why;
        }
    }
}

TEST_F(JpegGeometry, FrontEndsFallBackToPixelsWhereBlocksAreNotWhole)
{
    const std::string path = makeJpeg(70, 50);
    Image image;
    ASSERT_EQ(ImageCodec::Read(path, image), 1);
    flipX(image);
    EXPECT_EQ(image.w, 70) << "no edge column is trimmed";
    std::string why;
    EXPECT_TRUE(samePixels(image, judged("djpeg -pnm " + quoted(path) + " | pamflip -lr"), &why)) << why;
}

TEST_F(JpegGeometry, ScaleDecodesReducedAndBoxFiltersTheRest)
{
    const std::string path = makeJpeg(200, 200);
    Image image;
    ASSERT_EQ(ImageCodec::Read(path, image), 1);
    image.setResolution(300, 300);
    scale(image, 0.3, 0.3, false);
    EXPECT_EQ(image.w, 60);
    EXPECT_EQ(image.h, 60);
    EXPECT_EQ(image.xres, 90);
    EXPECT_TRUE(image.modified);
    // libjpeg's half-size decode, then the area average of 0.6.
    Image expected = judged("djpeg -pnm -scale 1/2 -dct fast " + quoted(path));
    box_scale(expected, 0.6, 0.6, false);
    std::string why;
    EXPECT_TRUE(samePixels(image, expected, &why)) << why;
}
