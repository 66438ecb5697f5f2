// JPEG transforms on the kept file, judged by jpegtran and djpeg: flips,
// quarter turns, crops, gray conversion, reduced-size decoding, and the
// Exif orientation and resolution.

#include "JpegFixtures.hpp"

#include "image/ImageCodec.hpp"
#include "image/JPEGCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using testing::HasSubstr;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Pixel steps that record what the codec asks of the processing library.
struct Recorded {
    // One entry for each call of the Exif step, so comparing the whole vector checks the number of
    // calls as well as the value.
    std::vector<unsigned> orientations;
    // The (sx, sy) pairs in call order; empty means that the codec never asked for the box filter.
    std::vector<std::pair<double, double>> boxFactors;
};
// Shared by the two free functions below, which have no fixture object to write to. It outlives a
// test, so it has to be cleared before each check that counts calls.
Recorded recorded;

void recordOrientation(Image& image, unsigned orientation)
{
    recorded.orientations.push_back(orientation);
    // Enough of the real step for a quarter turn: offer it to the codec.
    if (orientation == 6 && !image.modified && image.getCodec())
        image.getCodec()->rotate(image, 90);
}

void recordBoxScale(Image& image, double sx, double sy, bool)
{
    // Only the factors and the new size are kept; the pixels are not resampled. After this step a
    // test can compare sizes and factors, but not samples.
    recorded.boxFactors.emplace_back(sx, sy);
    // The product is cut down to a whole number, the same way the scale test computes its expected
    // size: 100 * 0.6 gives 60.
    image.w = int(image.w * sx);
    image.h = int(image.h * sy);
}

class JpegTransform : public testing::Test
{
protected:
    void SetUp() override
    {
        // Calls recorded by an earlier test would otherwise be counted in this one.
        recorded = {};
        JPEGCodec::PixelSteps steps;
        steps.exifRotate = recordOrientation;
        steps.boxScale = recordBoxScale;
        // The steps are set on the class, not on one codec object, so they must be in place before
        // a test reads its first image and they apply to every read after that.
        JPEGCodec::setPixelSteps(steps);
    }
    // Empty steps take the recorders out again, so tests outside this fixture don't run with them.
    void TearDown() override { JPEGCodec::setPixelSteps({}); }

    // The loops below reuse names such as in.jpg in this directory, each round overwriting the
    // file of the round before.
    TempDir dir;
};

// Pairs a codec call with the jpegtran switch for the same transform, so one loop can run both and
// compare the results.
struct Operation {
    const char* why;
    const char* jpegtran;  // the same transform for jpegtran
    // The result tells whether the codec accepted the request. Lambdas without captures convert to
    // this plain pointer, so table entries can't capture anything.
    bool (*apply)(ImageCodec&, Image&);
    bool turns;  // width and height exchange
};

// The last row shows that an angle slightly above 90 still counts as a quarter turn.
// RotateDeclinesAnglesOtherThanQuarterTurns holds the other side: 89.99 is declined.
const Operation kOperations[] = {
    {"flipX", "-flip horizontal", [](ImageCodec& c, Image& i) { return c.flipX(i); }, false},
    {"flipY", "-flip vertical", [](ImageCodec& c, Image& i) { return c.flipY(i); }, false},
    {"rotate 90", "-rotate 90", [](ImageCodec& c, Image& i) { return c.rotate(i, 90); }, true},
    {"rotate 180", "-rotate 180", [](ImageCodec& c, Image& i) { return c.rotate(i, 180); }, false},
    {"rotate 270", "-rotate 270", [](ImageCodec& c, Image& i) { return c.rotate(i, 270); }, true},
    {"rotate 90.05 is 90", "-rotate 90", [](ImageCodec& c, Image& i) { return c.rotate(i, 90.05); }, true},
};

NetpbmPicture samples(Image& image)
{
    return netpbmSamples(image);
}

// The iMCU-aligned crop that jpegtran makes, decoded, cut down to the window.
std::vector<int> jpegtranCrop(const std::string& path, unsigned x, unsigned y, unsigned w, unsigned h, int imcu,
                              int depth)
{
    // jpegtran takes WxH+X+Y, so a 30 x 17 window at (12, 20) becomes "30x17+12+20".
    const std::string geometry =
        std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
    const NetpbmPicture p = judgeOutput("jpegtran -crop " + geometry + " " + quoted(path) + " | djpeg -pnm");
    // jpegtran moves the origin back to an iMCU boundary and keeps the extra pixels. For x = 12, y
    // = 20 and an iMCU of 16 the decoded crop starts at (0, 16), so the window begins 12 columns
    // and 4 rows into it.
    const unsigned dx = x % unsigned(imcu), dy = y % unsigned(imcu);
    std::vector<int> window;
    // The stride comes from the decoded width p.w, which may exceed w by the extra columns; depth
    // has to match the samples per pixel that djpeg prints.
    for (unsigned row = dy; row < dy + h; ++row)
        for (unsigned col = dx; col < dx + w; ++col)
            for (int c = 0; c < depth; ++c)
                window.push_back(p.samples[(std::size_t(row) * p.w + col) * depth + c]);
    return window;
}

}  // namespace

TEST_F(JpegTransform, AlignedTransformsDecodeLikeJpegtranPerfect)
{
    struct File {
        const char* why;
        int w, h;
        const char* cjpeg;
    };
    // Each side is a whole number of iMCUs: 64 x 48 in units of 16 x 16, 48 x 40 in units of 16 x
    // 8, and 40 x 24 in units of 8 x 8. That is why jpegtran -perfect accepts all the operations
    // here.
    const File files[] = {
        {"colour 2x2, 64 x 48", 64, 48, "-sample 2x2"},
        {"colour 2x1, 48 x 40", 48, 40, "-sample 2x1 -progressive"},
        {"gray, 40 x 24", 40, 24, "-grayscale"},
    };
    for (const File& f : files) {
        Image picture = testPicture(f.w, f.h, 3);
        const std::string path = cjpegFile(dir, "in.jpg", picture, f.cjpeg);
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(std::string(f.why) + ", " + op.why);
            Image image;
            ASSERT_EQ(readThroughRegistry(path, image), 1);
            // Two different values make an exchange visible: after a quarter turn xres must be
            // 150.
            image.setResolution(300, 150);
            // Cleared after setResolution, so that the flag checked below can only come from the
            // operation.
            image.meta_modified = false;
            testing::internal::CaptureStderr();
            ASSERT_TRUE(op.apply(*image.getCodec(), image));
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(image.w, op.turns ? f.h : f.w);
            EXPECT_EQ(image.h, op.turns ? f.w : f.h);
            // The transform works on the kept file, not on edited pixels, so the image must still
            // count as unmodified even though its size may have changed.
            EXPECT_FALSE(image.modified);
            EXPECT_EQ(image.xres, op.turns ? 150 : 300);
            // Only a quarter turn changes metadata, because it exchanges the two resolutions;
            // flips and the half turn leave them as they were.
            EXPECT_EQ(image.meta_modified, op.turns);
            const NetpbmPicture judge =
                judgeOutput("jpegtran -perfect " + std::string(op.jpegtran) + " " + quoted(path) + " | djpeg -pnm");
            EXPECT_EQ(samples(image).samples, judge.samples);
            // The transformed file is what a JPEG write then emits.
            const std::string out = dir.file("out.jpg");
            // Goes through a real write, so the test covers the bytes the codec now holds and not
            // just the samples it decodes from them.
            ASSERT_TRUE(ImageCodec::Write(out, image, 75, ""));
            EXPECT_EQ(judgeFile("djpeg -pnm", out).samples, judge.samples);
        }
    }
}

TEST_F(JpegTransform, TransformsThatWouldLoseEdgePixelsAreDeclined)
{
    struct File {
        int w, h;
        const char* cjpeg;
    };
    // Each size leaves a partial iMCU on at least one side: 70 is 4 * 16 + 6, 50 is 3 * 16 + 2,
    // and 41 is 5 * 8 + 1. Some operations remain lossless: a horizontal flip of 64 x 50 moves
    // only whole columns of blocks, while a vertical flip meets the partial row.
    const File files[] = {{70, 48, "-sample 2x2"}, {64, 50, "-sample 2x2"}, {70, 50, "-sample 1x1"},
                          {41, 24, "-grayscale"}};
    for (const File& f : files) {
        Image picture = testPicture(f.w, f.h, 3);
        const std::string path = cjpegFile(dir, "in.jpg", picture, f.cjpeg);
        const std::string original = readFile(path);
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(std::to_string(f.w) + " x " + std::to_string(f.h) + " " + f.cjpeg + ", " + op.why);
            // jpegtran -perfect decides which requests are lossless.
            const bool perfect =
                run("jpegtran -perfect " + std::string(op.jpegtran) + " " + quoted(path) + " >/dev/null 2>&1")
                    .status == 0;
            Image image;
            ASSERT_EQ(readThroughRegistry(path, image), 1);
            testing::internal::CaptureStderr();
            EXPECT_EQ(op.apply(*image.getCodec(), image), perfect);
            testing::internal::GetCapturedStderr();
            // An accepted request has changed the kept file, so the checks for an untouched image
            // apply only to a declined one.
            if (perfect)
                continue;
            EXPECT_EQ(image.w, f.w);
            EXPECT_EQ(image.h, f.h);
            EXPECT_FALSE(image.modified);
            // Compares the complete file, headers included, so even a lossless rewrite that
            // decodes to the same pixels would fail.
            std::ostringstream out;
            ASSERT_TRUE(ImageCodec::Write(&out, image, "jpeg", "", 75, ""));
            EXPECT_EQ(out.str(), original) << "the kept file is untouched";
        }
    }
}

TEST_F(JpegTransform, RotateDeclinesAnglesOtherThanQuarterTurns)
{
    Image picture = testPicture(32, 32, 3);
    const std::string path = cjpegFile(dir, "in.jpg", picture);
    // Angles are not normalised: -90 is declined, not taken as 270, and 0 and 360 are declined
    // although they would leave the picture as it is.
    for (double angle : {0.0, 89.99, 45.0, 359.0, -90.0, 360.0}) {
        SCOPED_TRACE(angle);
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        EXPECT_FALSE(image.getCodec()->rotate(image, angle));
        EXPECT_FALSE(image.modified);
    }
}

TEST_F(JpegTransform, CropCutsWholeBlocksLosslesslyAndTheRestInPixels)
{
    Image picture = testPicture(80, 64, 3);
    // 2x2 sampling gives iMCUs of 16 x 16, so the 80 x 64 picture is exactly 5 by 4 of them and no
    // edge is partial.
    const std::string path = cjpegFile(dir, "in.jpg", picture, "-sample 2x2");
    struct Case {
        const char* why;
        unsigned x, y, w, h;
        bool pixelsChanged;  // a pixel cut followed the block cut
    };
    // The first two windows start and end on multiples of 16, for example 48 + 32 = 80 and 16 + 48
    // = 64. The third starts 12 and 4 pixels inside its block, and the last is the bottom right
    // pixel, 15 pixels in both ways.
    const Case cases[] = {
        {"on block boundaries", 16, 32, 32, 16, false},
        {"to the right and bottom edges", 48, 16, 32, 48, false},
        {"inside blocks", 12, 20, 30, 17, true},
        {"one pixel", 79, 63, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(image.getCodec()->crop(image, c.x, c.y, c.w, c.h));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(image.w, int(c.w));
        EXPECT_EQ(image.h, int(c.h));
        // The flag separates the two routes: it stays clear when cutting blocks was enough and is
        // set when pixels had to be cut as well.
        EXPECT_EQ(image.modified, c.pixelsChanged);
        EXPECT_EQ(samples(image).samples, jpegtranCrop(path, c.x, c.y, c.w, c.h, 16, 3));
    }
    // Such windows are declined, not clamped: 70 + 20 is 90, beyond the width of 80, and the image
    // must keep its full size.
    for (const Case& c : std::vector<Case>{{"empty", 0, 0, 0, 5, false}, {"past the edge", 70, 0, 20, 5, false}}) {
        SCOPED_TRACE(c.why);
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        EXPECT_FALSE(image.getCodec()->crop(image, c.x, c.y, c.w, c.h));
        EXPECT_EQ(image.w, 80);
    }
}

TEST_F(JpegTransform, GrayConversionKeepsTheLuminanceOfYcbcrOnly)
{
    Image picture = testPicture(48, 32, 3);
    const std::string ycc = cjpegFile(dir, "ycc.jpg", picture);
    Image image;
    ASSERT_EQ(readThroughRegistry(ycc, image), 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(image.getCodec()->toGray(image));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(image.spp, 1);
    // Gray is reached by keeping the luminance component of the stored file, so no pixel edit is
    // recorded.
    EXPECT_FALSE(image.modified);
    // jpegtran -grayscale drops the chroma components in the same way, so the samples must agree
    // exactly.
    EXPECT_EQ(samples(image).samples, judgeOutput("jpegtran -grayscale " + quoted(ycc) + " | djpeg -pnm").samples);

    // RGB-coded and CMYK data have no luminance to keep: declined, unchanged.
    const std::string rgb = cjpegFile(dir, "rgb.jpg", picture, "-rgb");
    const std::string cmyk = dir.file("cmyk.jpg");
    ASSERT_EQ(run("convert " + quoted(ycc) + " -colorspace CMYK " + quoted(cmyk)).status, 0);
    for (const std::string& path : {rgb, cmyk}) {
        SCOPED_TRACE(path);
        Image other;
        ASSERT_EQ(readThroughRegistry(path, other), 1);
        const std::string before = readFile(path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(other.getCodec()->toGray(other));
        testing::internal::GetCapturedStderr();
        // Holds for the CMYK file as well: after the read it too reports three samples per pixel,
        // not four.
        EXPECT_EQ(other.spp, 3);
        std::ostringstream out;
        ASSERT_TRUE(ImageCodec::Write(&out, other, "jpeg", "", 75, ""));
        // Byte equality shows that declining left the kept file alone, not merely that spp stayed
        // the same.
        EXPECT_EQ(out.str(), before);
    }
}

TEST_F(JpegTransform, ScaleDecodesAtAWholeDctReductionAndBoxFiltersTheRest)
{
    Image picture = testPicture(200, 200, 3);
    const std::string path = cjpegFile(dir, "in.jpg", picture);
    struct Case {
        const char* why;
        double sx, sy;
        int decodedSide;                 // the DCT-scaled size
        std::vector<std::pair<double, double>> box;  // the box filter's factors, if called
    };
    // The larger factor picks the smallest of 1/1, 1/2, 1/4 and 1/8 that is not below it, and the
    // box filter gets what remains. For 0.3 that is 1/2 and 0.3 / 0.5 = 0.6; for 0.5 and 0.25 it
    // is 1/2 with factors 1.0 and 0.5. If nothing remains, as with 0.125, the filter is not
    // called.
    const std::vector<Case> cases = {
        {"0.3 decodes at 1/2, not 3/8", 0.3, 0.3, 100, {{0.6, 0.6}}},
        {"0.5 and 0.25", 0.5, 0.25, 100, {{1.0, 0.5}}},
        {"0.25 and 0.5", 0.25, 0.5, 100, {{0.5, 1.0}}},
        {"0.125: 1/8 alone", 0.125, 0.125, 25, {}},
        {"0.2 decodes at 1/4, not 1/5", 0.2, 0.2, 50, {{0.8, 0.8}}},
        {"1 and 1 decodes at full size", 1, 1, 200, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // SetUp runs once for the whole test, so each case has to clear the recorder itself.
        recorded = {};
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        image.setResolution(300, 300);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(image.getCodec()->scale(image, c.sx, c.sy, false));
        testing::internal::GetCapturedStderr();
        // Unlike the lossless transforms, scaling produces new pixels, and the flag is set even
        // for factors of 1 and 1.
        EXPECT_TRUE(image.modified);
        EXPECT_EQ(recorded.boxFactors, c.box);
        EXPECT_EQ(image.w, int(200 * c.sx));
        EXPECT_EQ(image.h, int(200 * c.sy));
        // Integer arithmetic, rounded down: a width of 60 gives 300 * 60 / 200 = 90, and a width
        // of 25 gives 37.
        EXPECT_EQ(image.xres, 300 * image.w / 200) << "the resolution follows the size";
    }
    // The reduced decode is libjpeg's, with the fast integer transform.
    Image half;
    ASSERT_EQ(readThroughRegistry(path, half), 1);
    // At 0.5 both ways the DCT reduction covers the whole request, and the recorder never touches
    // pixels, so the samples come straight from the decoder.
    half.getCodec()->scale(half, 0.5, 0.5, false);
    EXPECT_EQ(samples(half).samples, judgeFile("djpeg -pnm -scale 1/2 -dct fast", path).samples);

    // One factor above 1 is enough to decline, even when the other one reduces. NaN compares false
    // with everything, so a plain test for "greater than 1" would not catch it.
    for (const Case& c : std::vector<Case>{{"enlargement", 1.5, 0.5, 0, {}}, {"not a number", NAN, 0.5, 0, {}}}) {
        SCOPED_TRACE(c.why);
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        EXPECT_FALSE(image.getCodec()->scale(image, c.sx, c.sy, false));
        EXPECT_FALSE(image.modified);
    }
    Image image;
    ASSERT_EQ(readThroughRegistry(path, image), 1);
    EXPECT_FALSE(image.getCodec()->scale(image, 0.5, 0.5, true)) << "fixed sizes are declined";
    // Without the box filter a reduction that needs it is declined.
    JPEGCodec::setPixelSteps({});
    // 0.3 needs a box factor of 0.6 after decoding at 1/2, which is impossible now that the steps
    // are empty. The image can be reused because the declined call before left it unmodified.
    EXPECT_FALSE(image.getCodec()->scale(image, 0.3, 0.3, false));
    EXPECT_FALSE(image.modified);
}

TEST_F(JpegTransform, ExifOrientationTurnsTheImageAndIsNotWrittenAgain)
{
    // Both sides are multiples of 16, so the quarter turn loses no edge pixels whatever the usual
    // chroma sampling.
    Image picture = testPicture(64, 32, 3);
    const std::string path = cjpegFile(dir, "in.jpg", picture);
    // The # makes exiftool take 6 as the raw tag value and not as a description.
    ASSERT_EQ(run("exiftool -q -overwrite_original -Orientation#=6 " + quoted(path)).status, 0);
    Image image;
    testing::internal::CaptureStderr();
    ASSERT_EQ(readThroughRegistry(path, image), 1);
    testing::internal::GetCapturedStderr();
    // Exactly one call is expected; a second one would turn the picture twice.
    EXPECT_EQ(recorded.orientations, std::vector<unsigned>{6});
    EXPECT_EQ(image.w, 32);
    EXPECT_EQ(image.h, 64);
    // jpegtran and djpeg act on the stored pixels and ignore the tag, so the turn has to be asked
    // for explicitly here.
    EXPECT_EQ(samples(image).samples, judgeOutput("jpegtran -rotate 90 " + quoted(path) + " | djpeg -pnm").samples);
    const std::string out = dir.file("out.jpg");
    ASSERT_TRUE(ImageCodec::Write(out, image, 75, ""));
    // With -s3 exiftool prints the bare value, so empty output means that the tag is absent. If it
    // were still there, a viewer would turn the already upright picture again.
    EXPECT_EQ(run("exiftool -s3 -Orientation " + quoted(out)).output, "");
    EXPECT_EQ(judgeFile("djpeg -pnm", out).samples, samples(image).samples);

    // Orientation 1 asks for nothing, so the read stays lazy.
    ASSERT_EQ(run("exiftool -q -overwrite_original -Orientation#=1 " + quoted(path)).status, 0);
    // The vector still holds the 6 from the first read.
    recorded = {};
    Image upright;
    ASSERT_EQ(readThroughRegistry(path, upright), 1);
    EXPECT_TRUE(recorded.orientations.empty());
    EXPECT_EQ(upright.w, 64);
}

TEST_F(JpegTransform, ExifResolutionFillsAMissingJfifDensityOnly)
{
    Image picture = testPicture(16, 16, 3);
    struct Case {
        const char* why;
        const char* exiftool;
        int xres, yres;
        bool metaModified;
        const char* message;
    };
    // Unit None leaves JFIF without a density, so Exif may fill it in. In the first case 300 per
    // centimetre becomes 300 * 2.54 = 762 per inch, and the missing Y takes the value of X. In the
    // last case JFIF keeps its 72, and the difference is only reported.
    const Case cases[] = {
        {"centimetres, Y missing", "-JFIF:ResolutionUnit=None -EXIF:XResolution=300 -EXIF:YResolution= -EXIF:ResolutionUnit=cm", 762,
         762, true, ""},
        {"inches", "-JFIF:ResolutionUnit=None -EXIF:XResolution=200 -EXIF:YResolution=100 -EXIF:ResolutionUnit=inches",
         200, 100, true, ""},
        {"JFIF density wins",
         "-JFIF:ResolutionUnit=inches -JFIF:XResolution=72 -JFIF:YResolution=72 -EXIF:XResolution=300 "
         "-EXIF:YResolution=300 -EXIF:ResolutionUnit=inches",
         72, 72, false, "Exif resolution (300x300) differs from codec (72x72)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Made anew for each case, because exiftool edits the file in place and tags from the
        // previous case would remain.
        const std::string path = cjpegFile(dir, "in.jpg", picture);
        ASSERT_EQ(run("exiftool -q -overwrite_original " + std::string(c.exiftool) + " " + quoted(path)).status, 0);
        Image image;
        testing::internal::CaptureStderr();
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(image.xres, c.xres);
        EXPECT_EQ(image.yres, c.yres);
        // Set where Exif supplied the resolution, clear where the JFIF density stood.
        EXPECT_EQ(image.meta_modified, c.metaModified);
        // An empty message means that stderr is not checked, not that it must be silent.
        if (*c.message) {
            EXPECT_THAT(said, HasSubstr(c.message));
        }
    }
}

TEST_F(JpegTransform, MalformedExifBlocksNeverStopTheRead)
{
    Image picture = testPicture(16, 16, 1);
    const std::string jpeg = readFile(cjpegFile(dir, "in.jpg", picture, "-grayscale"));
    const std::string body = jpeg.substr(2);  // after the start of image
    auto be16 = [](unsigned v) { return std::string{char(v >> 8), char(v & 0xFF)}; };
    auto le16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [&](unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    // The segment length counts its own 2 bytes and the 6-byte identifier, hence the 8. The
    // identifier needs an explicit size because it ends in NUL bytes.
    auto app1 = [&](const std::string& tiff) {
        return "\xFF\xE1" + be16(unsigned(tiff.size() + 8)) + std::string("Exif\0\0", 6) + tiff;
    };
    // A directory entry has 12 bytes. In little-endian order a 16-bit value written as 32 bits
    // still lies in the first two bytes of the value field, so one helper serves both short values
    // and offsets.
    auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        return le16(tag) + le16(type) + le32(count) + le32(value);
    };
    // The header takes 8 bytes, the entry count 2, each entry 12 and the next-directory link 4. So
    // `after` starts at 14 + 12 * n: offset 26 with one entry and 38 with two, the values used by
    // the resolution cases below.
    auto ifd = [&](const std::vector<std::string>& entries, const std::string& after = "") {
        std::string t = "II" + le16(42) + le32(8) + le16(unsigned(entries.size()));
        for (const auto& e : entries)
            t += e;
        return t + le32(0) + after;
    };
    const std::string orientation6 = ifd({entry(274, 3, 1, 6)});
    // A comment as GIMP writes it, and an XMP block: an APP1 of another kind.
    const std::string comment = "\xFF\xFE" + be16(19) + "Created with GIMP";
    // The NUL that ends the identifier is added as a separate string, since a literal would stop
    // at it.
    const std::string xmpText = "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x:xmpmeta/>";
    const std::string xmp = "\xFF\xE1" + be16(unsigned(xmpText.size() + 2)) + xmpText;
    // Where the frame header (SOF0, baseline) ends in the body.
    const std::size_t frame = body.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    // The frame header's length counts its own two bytes but not the marker, so the end is the
    // marker position plus 2 plus that length.
    const std::size_t afterFrame = frame + 2 + (std::size_t(uint8_t(body[frame + 2])) << 8 | uint8_t(body[frame + 3]));
    const std::string rational300 = le32(300) + le32(1);
    struct Case {
        const char* why;
        std::string file;
        unsigned orientation;  // 0: none applied
        int xres;
        const char* message;
    };
    // Offset 20 is the end of the start marker (2 bytes) and cjpeg's JFIF segment (18 bytes). A
    // bad entry costs only itself: after a rational outside the data the orientation is still
    // applied, and an invalid unit leaves 300 taken per inch. A zero denominator or a huge value
    // leaves the resolution at 0.
    const Case cases[] = {
        {"a bad TIFF header at byte 2 stops the search",
         "\xFF\xD8" + app1("XX" + le16(42) + le32(8)) + app1(orientation6) + body, 0, 0, ""},
        {"found after a JFIF segment", jpeg.substr(0, 20) + app1(orientation6) + jpeg.substr(20), 6, 0, ""},
        {"found after a comment", jpeg.substr(0, 20) + comment + app1(orientation6) + jpeg.substr(20), 6, 0, ""},
        {"found after a comment and an XMP block, fill bytes before it",
         "\xFF\xD8" + comment + xmp + "\xFF\xFF" + app1(orientation6) + body, 6, 0, ""},
        {"not looked for after the frame header",
         "\xFF\xD8" + body.substr(0, afterFrame) + app1(orientation6) + body.substr(afterFrame), 0, 0, ""},
        {"IFD offset beyond the data", "\xFF\xD8" + app1("II" + le16(42) + le32(4000) + std::string(8, 0)) + body, 0,
         0, ""},
        {"entry count beyond the data", "\xFF\xD8" + app1("II" + le16(42) + le32(8) + le16(60000) +
                                                          entry(274, 3, 1, 6)) + body,
         6, 0, ""},
        {"rational outside the data",
         "\xFF\xD8" + app1(ifd({entry(282, 5, 1, 5000), entry(274, 3, 1, 6)})) + body, 6, 0,
         "Exif tag index out of range, skipped."},
        {"long text outside the data", "\xFF\xD8" + app1(ifd({entry(270, 2, 100, 8)})) + body, 0, 0,
         "Exif tag index out of range, skipped."},
        {"orientation 9", "\xFF\xD8" + app1(ifd({entry(274, 3, 1, 9)})) + body, 0, 0, "Exif orientation invalid: 9"},
        {"unit 4", "\xFF\xD8" + app1(ifd({entry(296, 3, 1, 4), entry(282, 5, 1, 38)}, rational300)) + body, 0, 300,
         "Exif unit invalid: 4"},
        {"zero denominator", "\xFF\xD8" + app1(ifd({entry(282, 5, 1, 26)}, le32(300) + le32(0))) + body, 0, 0, ""},
        {"huge resolution", "\xFF\xD8" + app1(ifd({entry(282, 5, 1, 26)}, le32(0xFFFFFFFF) + le32(1))) + body, 0, 0,
         ""},
        {"big-endian", "\xFF\xD8" + app1(std::string("MM") + be16(42) + be16(0) + be16(8) + be16(1) + be16(282) +
                                         be16(5) + be16(0) + be16(1) + be16(0) + be16(26) + be16(0) + be16(0) +
                                         be16(0) + be16(150) + be16(0) + be16(1)) +
                           body,
         0, 150, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        recorded = {};
        std::istringstream in(c.file);
        Image image;
        testing::internal::CaptureStderr();
        // Reads from memory directly through the loader, without the registry or a file.
        const int result = jpeg_loader().readImage(&in, image, "");
        const std::string said = testing::internal::GetCapturedStderr();
        // Whatever the Exif block holds, the picture itself must load.
        ASSERT_EQ(result, 1);
        EXPECT_EQ(recorded.orientations, c.orientation ? std::vector<unsigned>{c.orientation} : std::vector<unsigned>{});
        EXPECT_EQ(image.xres, c.xres);
        if (*c.message) {
            EXPECT_THAT(said, HasSubstr(c.message));
        }
    }
}
