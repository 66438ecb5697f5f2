// Convolution filters: integer kernels with mirrored borders, and the
// separable symmetric filter that drops taps outside the image.

#include "FilterImages.hpp"
#include "TestSupport.hpp"

#include "processing/Convolution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace filtertest;

namespace {

// The weights add up to 1, so an even area passes through unchanged. The kernel also looks the
// same when flipped, so none of the tests using it depend on whether the filter flips its kernel.
const double kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

}  // namespace

// The centre result is 5 * centre - 4 * neighbours, for instance 5 * 77 - 4 * 77 = 77. Both
// out-of-range sums must be clamped, since a plain narrowing to 8 bits would wrap them.
TEST(ConvolutionMatrix, SharpenClampsBothWays)
{
    struct Case {
        const char* why;
        int centre, neighbours, expected;
    } const cases[] = {
        {"flat area keeps its value", 77, 77, 77},
        {"dark dot on light ground: -300 clamps to 0", 100, 200, 0},
        {"light dot on dark ground: 600 clamps to 255", 200, 100, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const int n = c.neighbours;
        // Only the centre is checked: its nine taps lie inside the 3 x 3 image, so border handling
        // plays no part. The corners have weight 0.
        Image image = makeImage(3, 3, 1, 8, {n, n, n, n, c.centre, n, n, n, n});
        convolution_matrix(image, kSharpen, 3, 3, 1);
        EXPECT_EQ(loadSample(image, 1, 1), c.expected);
    }
}

// Kernel values and divisor lose their fractions before any sum is formed. With 1.9 and 9.7 the
// centre is 9 * 1 * 10 / 9 = 10, whereas keeping the fractions would give about 17. With 0.5 the
// kernel becomes 0 and so does the result, although the unrounded sum of 900 would clamp to 255.
TEST(ConvolutionMatrix, KernelAndDivisorAreTruncated)
{
    // Eight times 111 plus 112 makes 1000, which 9 does not divide evenly.
    const std::vector<int> thousand = {111, 111, 111, 111, 112, 111, 111, 111, 111};
    struct Case {
        const char* why;
        double value;  // every one of the nine kernel values
        double divisor;
        std::vector<int> pixels;
        int expected;  // at the centre
    } const cases[] = {
        {"halves truncate to a zero kernel", 0.5, 1, std::vector<int>(9, 200), 0},
        {"box average truncates: 1000 / 9 = 111", 1, 9, thousand, 111},
        {"fractions of kernel and divisor are dropped", 1.9, 9.7, std::vector<int>(9, 10), 10},
        {"negative sum divides toward zero, then clamps", -1, 2, std::vector<int>(9, 10), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<double> kernel(9, c.value);
        Image image = makeImage(3, 3, 1, 8, c.pixels);
        convolution_matrix(image, kernel.data(), 3, 3, c.divisor);
        EXPECT_EQ(loadSample(image, 1, 1), c.expected);
    }
}

// Mirroring maps column -1 to 1 and column w to w - 2, so the edge pixel is not used twice. Pixel
// (x, y) holds 4 * y + x + 1, which tells the reads apart: the left tap at (0, 1) gives 6, where
// repeating the edge would give 5.
TEST(ConvolutionMatrix, MirrorsWithoutRepeatingTheEdge)
{
    // A kernel that copies one neighbour shows which pixel a border tap reads.
    const std::vector<int> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 x 3
    struct Case {
        const char* why;
        // Counted row by row from the top left: 0 is (-1, -1), 3 is (-1, 0), 5 is (+1, 0) and 8 is
        // (+1, +1).
        int tap;  // index of the single 1 in the 3 x 3 kernel
        int x, y, expected;
    } const cases[] = {
        {"left tap at x = 0 reads column 1", 3, 0, 1, 6},
        {"right tap at x = w - 1 reads column w - 2", 5, 3, 1, 7},
        {"tap (-1, -1) at the corner reads (1, 1)", 0, 0, 0, 6},
        {"tap (+1, +1) at the far corner reads (w - 2, h - 2)", 8, 3, 2, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        double kernel[9] = {};
        kernel[c.tap] = 1;
        Image image = makeImage(4, 3, 1, 8, pixels);
        convolution_matrix(image, kernel, 3, 3, 1);
        // loadSample takes the row first and the column second, the reverse of the x, y order in
        // the table.
        EXPECT_EQ(loadSample(image, c.y, c.x), c.expected);
    }
}

TEST(ConvolutionMatrix, IdentityKeepsEveryFormatAndPacksRows)
{
    struct Format {
        int spp, bps, max;
    } const formats[] = {{1, 1, 1}, {1, 2, 3}, {1, 4, 15}, {1, 8, 255}, {1, 16, 65535},
                         {3, 8, 255}, {4, 8, 255}, {3, 16, 65535}};
    // A 1 x 1 kernel of weight 1 with divisor 1 reads no neighbours, so a changed sample can only
    // come from unpacking or repacking the format.
    const double one = 1;
    for (const auto& f : formats) {
        SCOPED_TRACE("spp " + std::to_string(f.spp) + " bps " + std::to_string(f.bps));
        const int w = 5, h = 3;
        const auto values = noise(size_t(w) * h * f.spp, f.max);
        // The stride of 64 bytes exceeds the longest row here, 5 pixels of 3 x 16 bits or 30
        // bytes. The filter has to skip the padding when reading, and it leaves a packed image
        // with stride 0.
        Image image = makeImage(w, h, f.spp, f.bps, values, 64);
        convolution_matrix(image, &one, 1, 1, 1);
        EXPECT_EQ(image.rowstride, 0u);
        EXPECT_TRUE(image.modified);
        EXPECT_EQ(samplesOf(image), values);
    }
}

TEST(ConvolutionMatrix, FiltersAlphaAndSetsBitsFrom128)
{
    // A 1 x 2 kernel averaging a pixel with its right neighbour (mirrored at
    // the last column, so that column averages with its left one).
    const double pair[2] = {1, 1};
    // Alpha is averaged like the colours: (40 + 60) / 2 = 50. With two columns, mirroring makes
    // both pixels average the same pair.
    Image rgba = makeImage(2, 1, 4, 8, {10, 20, 30, 40, 30, 40, 50, 60});
    convolution_matrix(rgba, pair, 2, 1, 2);
    // The centre of an even kernel is its right element: the tap pair is
    // (x - 1, x), mirrored at x = 0 to (1, 0).
    EXPECT_EQ(samplesOf(rgba), (std::vector<int>{20, 30, 40, 50, 20, 30, 40, 50}));

    // One-bit samples enter the sum as 0 or 255 and the result is cut at 128. In this row each
    // pixel and its left tap are one black and one white, so the three sums are all 255.
    Image bits = makeImage(3, 1, 1, 1, {1, 0, 1});
    const double half[3] = {1, 1, 0};  // (x - 1, x): 255 + 0 over 2 = 127, below 128
    convolution_matrix(bits, half, 3, 1, 2);
    EXPECT_EQ(samplesOf(bits), (std::vector<int>{0, 0, 0}));
    Image bits2 = makeImage(3, 1, 1, 1, {1, 0, 1});
    convolution_matrix(bits2, half, 3, 1, 1);  // 255 and up: white
    EXPECT_EQ(samplesOf(bits2), (std::vector<int>{1, 1, 1}));
}

TEST(ConvolutionMatrix, DegenerateArgumentsAreSafe)
{
    const std::vector<int> values = {10, 20, 30, 40};
    {
        SCOPED_TRACE("a divisor between -1 and 1 leaves the image unchanged");
        // These divisors truncate to 0, so the filter has to return before dividing and before it
        // touches the pixels or the modified flag.
        for (double divisor : {0.0, 0.5, -0.99}) {
            Image image = makeImage(2, 2, 1, 8, values);
            // Cleared by hand so that the check below sees only what the filter does to the flag.
            image.modified = false;
            convolution_matrix(image, kSharpen, 3, 3, divisor);
            EXPECT_EQ(samplesOf(image), values);
            EXPECT_FALSE(image.modified);
        }
    }
    {
        SCOPED_TRACE("a kernel of width 0 makes every sample 0");
        Image image = makeImage(2, 2, 1, 8, values);
        // With no taps the sum stays 0, and 0 / 1 is written to every sample. Unlike a zero
        // divisor, this does change the image.
        convolution_matrix(image, kSharpen, 0, 3, 1);
        EXPECT_EQ(samplesOf(image), std::vector<int>(4, 0));
    }
    {
        SCOPED_TRACE("an image smaller than the kernel clamps its mirrored taps");
        std::vector<double> box(25, 1);
        // All 25 taps land on the single pixel, giving 25 * 10 = 250. The value stays below 255 on
        // purpose: a dropped tap would show as 240 or less instead of vanishing in the clamp.
        Image one = uniform(1, 1, 1, 8, 10);
        convolution_matrix(one, box.data(), 5, 5, 1);
        EXPECT_EQ(samplesOf(one), std::vector<int>{250});
        std::vector<double> wide(7 * 7, 1);
        // Each of the 49 taps reads a value from 1 to 4, so the sum lies between 49 and 196 and
        // the average between 1 and 4. The check leaves open which pixel a far tap is clamped to.
        Image two = makeImage(2, 2, 1, 16, {1, 2, 3, 4});
        convolution_matrix(two, wide.data(), 7, 7, 49);
        for (int v : samplesOf(two))
            EXPECT_TRUE(v >= 1 && v <= 4) << v;
    }
    {
        SCOPED_TRACE("kernel values beyond 32 bits saturate rather than overflow the sums");
        // Kernel and divisor saturate at the same 32-bit limit, which nearly cancels out: about 9
        // * 65535 remains and clamps to 65535. The sum before the division is near 1.3e15, so it
        // needs more than 32 bits.
        std::vector<double> huge(9, 1e12);
        Image image = uniform(3, 3, 1, 16, 65535);
        convolution_matrix(image, huge.data(), 3, 3, 1e12);
        EXPECT_EQ(samplesOf(image), std::vector<int>(9, 65535));
        Image negative = uniform(3, 3, 1, 8, 255);
        convolution_matrix(negative, huge.data(), 3, 3, -1e12);
        EXPECT_EQ(samplesOf(negative), std::vector<int>(9, 0));
    }
    {
        SCOPED_TRACE("an empty image stays empty");
        Image empty;
        empty.spp = 1, empty.bps = 8;
        convolution_matrix(empty, kSharpen, 3, 3, 1);
        EXPECT_EQ(empty.getRawData(), nullptr);
    }
}

// Only interior pixels are compared, because there all nine taps lie inside the image and the
// border rules of the two programs do not matter. The test needs the convert command to be
// installed.
TEST(ConvolutionMatrix, InteriorAgreesWithImageMagick)
{
    testsupport::TempDir dir;
    const int w = 40, h = 30;
    const auto values = noise(size_t(w) * h, 255);
    std::string pgm = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    for (int v : values)
        pgm += char(v);
    testsupport::writeFile(dir.file("in.pgm"), pgm);
    const auto r = testsupport::run("convert " + testsupport::quoted(dir.file("in.pgm")) +
                                    " -morphology Convolve '3x3:0,-1,0 -1,5,-1 0,-1,0' -depth 8 " +
                                    testsupport::quoted(dir.file("out.pgm")));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string judged = testsupport::readFile(dir.file("out.pgm"));
    ASSERT_GE(judged.size(), size_t(w * h));
    // The samples are taken from the end of the file, so the length and layout of the header that
    // convert writes do not matter.
    const std::string pixels = judged.substr(judged.size() - size_t(w * h));

    Image image = makeImage(w, h, 1, 8, values);
    convolution_matrix(image, kSharpen, 3, 3, 1);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            ASSERT_EQ(loadSample(image, y, x), uint8_t(pixels[size_t(y) * w + x])) << x << "," << y;
}

// Entry 0 weighs the sample itself and entry 1 both neighbours at distance 1, adding up to 0.5 + 2
// * 0.25 = 1. Weights of dropped taps are not redistributed: an edge keeps 0.75 * 200 = 150, and a
// corner 0.75 * 0.75 * 200 = 112.5, truncated to 112.
TEST(SeparableConvolution, DropsTapsOutsideTheImage)
{
    const double c[2] = {0.5, 0.25};
    Image image = uniform(5, 4, 1, 8, 200);
    decomposable_sym_convolution_matrix(image, c, c, 1, 1, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool edgeX = x == 0 || x == 4, edgeY = y == 0 || y == 3;
            const int expected = edgeX && edgeY ? 112 : (edgeX || edgeY ? 150 : 200);
            EXPECT_EQ(loadSample(image, y, x), expected) << x << "," << y;
        }
}

TEST(SeparableConvolution, SourceWeightAddsTheUnfilteredSample)
{
    const double one = 1;
    Image image = uniform(1, 1, 1, 8, 100);
    // Radius 0 leaves just the centre tap: 100 + 1.549 * 100. Rounding would give 255, so 254
    // proves truncation.
    decomposable_sym_convolution_matrix(image, &one, &one, 0, 0, 1.549);  // 254.9 truncates
    EXPECT_EQ(samplesOf(image), std::vector<int>{254});

    // Unsharp form: 2 s - blur, clamped at both ends; the row stride is kept.
    const double blur[2] = {0.5, 0.25};
    // The vertical radius is 0, so only -0.5 takes effect. The middle sample becomes (2 - 0.25) *
    // 65535 and clamps to the maximum; the outer ones become -0.125 * 65535 and clamp to 0.
    const double negative[2] = {-0.5, -0.25};
    Image padded = makeImage(3, 1, 1, 16, {0, 65535, 0}, 16);
    decomposable_sym_convolution_matrix(padded, blur, negative, 1, 0, 2.0);
    EXPECT_EQ(padded.rowstride, 16u);
    EXPECT_EQ(samplesOf(padded), (std::vector<int>{0, 65535, 0}));
}

TEST(SeparableConvolution, AnyImageSizeAgainstTheDirectSum)
{
    // Weights that are powers of two keep every sum exact, so the separable
    // walk must equal the direct two-dimensional sum over the taps inside the
    // image, also when the radius exceeds the image.
    const double cH[4] = {0.5, 0.125, 0.0625, 0.03125};
    const double cV[3] = {0.25, 0.25, 0.125};
    const int rx = 3, ry = 2;
    for (int w : {1, 2, 3, 7})
        for (int h : {1, 2, 4, 6}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            const auto values = noise(size_t(w) * h * 3, 255, uint32_t(w * 31 + h));
            Image image = makeImage(w, h, 3, 8, values);
            decomposable_sym_convolution_matrix(image, cH, cV, rx, ry, 0.5);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // The source weight is applied once per sample, outside the tap loops.
                        double sum = 0.5 * values[(size_t(y) * w + x) * 3 + c];
                        for (int dy = -ry; dy <= ry; ++dy)
                            for (int dx = -rx; dx <= rx; ++dx)
                                if (y + dy >= 0 && y + dy < h && x + dx >= 0 && x + dx < w)
                                    sum += cH[std::abs(dx)] * cV[std::abs(dy)] *
                                           values[(size_t(y + dy) * w + x + dx) * 3 + c];
                        // No weight is negative, so only the upper clamp is needed. The weights
                        // total 1.4375, so bright areas can reach it.
                        const int expected = sum >= 255 ? 255 : int(sum);
                        // The column argument counts samples, not pixels, hence x * 3 + c.
                        ASSERT_EQ(loadSample(image, y, x * 3 + c), expected) << x << "," << y << "," << c;
                    }
        }
}
