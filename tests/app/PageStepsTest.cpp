// The panel's corrections applied to pages: filters judged by ImageMagick on
// the same page, the colour mode's conversion at the end, 1-bit pages, and
// back pages taking the front settings unless they have their own.

#include "ScannerModelTestSupport.hpp"

#include "image/Colorspace.hpp"
#include "image/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

using apptest::ModelFixture;
using apptest::ScannerSpec;

namespace {

// The tests below pick sources, colour modes and dropouts from this scanner by name or index, so
// an entry removed here takes the matching choice away from them.
const ScannerSpec kDuplexWithDropout{.sources = {{"Normal", {216, 297}}, {"ADF Duplex", {216, 355.6}}},
                                     .colors = {"Lineart", "Dithered", "Gray", "Color"},
                                     .colorDropout = true};

// A model with neutral corrections: no tone change, colour mode `colour`.
struct Steps {
    // Preferences are loaded before anything is set, so the values set afterwards win over
    // whatever was loaded. Both sides are made neutral because a back page may use either set.
    explicit Steps(const char* colour = "Color") : f(kDuplexWithDropout)
    {
        registerStandardCodecs();
        f.model.loadPreferences();
        ModelFixture::pick(*f.panel().colorButton, colour);
        for (int side = 0; side < 2; ++side) {
            f.model.changeNumeric(side, Brightness, Sender::value(0.0));
            f.model.changeNumeric(side, Contrast, Sender::value(0.0));
            f.model.changeNumeric(side, Gamma, Sender::value(1.0));
            // False sets the dark end to black and true the light end to white, which together
            // with gamma 1 maps the whole range onto itself.
            f.model.changePoint(side, false, Sender::value(platform::Color{0, 0, 0, 1}));
            f.model.changePoint(side, true, Sender::value(platform::Color{1, 1, 1, 1}));
        }
    }

    // A file ImageMagick makes (`arguments` then the output name), read back.
    Image magick(const std::string& arguments, const std::string& name)
    {
        const std::string path = f.dir.file(name);
        const auto made = testsupport::run("convert " + arguments + " " + testsupport::quoted(path), true);
        // A fatal assertion cannot stand in a function that returns a value, so a failed
        // conversion is recorded and the test goes on with whatever was read.
        EXPECT_EQ(made.status, 0) << made.output;
        Image image;
        EXPECT_GT(ImageCodec::Read(path, image), 0) << path;
        return image;
    }
    // The colour test page, and ImageMagick's result of `operation` on it.
    Image page() { return magick("-seed 5 -size 24x18 plasma: -depth 8", "page.ppm"); }
    // The page is made again on each call; the fixed seed gives the same pixels, so the reference
    // starts from the page the caller has processed. The pnm name lets ImageMagick write a grey
    // result with one channel and a colour one with three.
    Image judged(const std::string& operation)
    {
        page();
        return magick(testsupport::quoted(f.dir.file("page.ppm")) + " " + operation + " -depth 8", "judged.pnm");
    }

    ModelFixture f;
};

// Only for 8-bit samples, one byte each. Rows are found by stride because they may be longer than
// their pixels; in an RGB row, x 2 and c 1 give byte 2 * 3 + 1 = 7.
int sample(const Image& image, int x, int y, int c)
{
    const std::uint8_t* row = image.getRawData() + std::size_t(y) * image.stride();
    return row[std::size_t(x) * image.spp + std::size_t(c)];
}

// Every sample inside a border of one pixel agrees within `tolerance`; a grey
// reference stands for all channels of a colour result.
void expectInteriorEqual(const Image& ours, const Image& reference, int tolerance)
{
    ASSERT_EQ(ours.w, reference.w);
    ASSERT_EQ(ours.h, reference.h);
    ASSERT_EQ(ours.bps, 8);
    ASSERT_TRUE(ours.spp == reference.spp || reference.spp == 1) << int(ours.spp) << " " << int(reference.spp);
    int worst = 0;
    // The border is left out because a 3x3 filter lacks neighbours there and the two programs may
    // fill them in differently. On a 24x18 page, 22x16 pixels are compared.
    for (int y = 1; y + 1 < ours.h; ++y) {
        for (int x = 1; x + 1 < ours.w; ++x) {
            for (int c = 0; c < ours.spp; ++c)
                worst = std::max(worst, std::abs(sample(ours, x, y, c) - sample(reference, x, y, c % reference.spp)));
        }
    }
    EXPECT_LE(worst, tolerance);
}

double meanLevel(const Image& image)
{
    double sum = 0;
    for (int y = 0; y < image.h; ++y) {
        for (int x = 0; x < image.w; ++x) {
            for (int c = 0; c < image.spp; ++c)
                sum += sample(image, x, y, c);
        }
    }
    return sum / (double(image.w) * image.h * image.spp);
}

bool samePixels(const Image& a, const Image& b)
{
    if (a.w != b.w || a.h != b.h || a.spp != b.spp || a.bps != b.bps)
        return false;
    // Counts the bytes that hold pixels, rounded up, so that padding at the end of a row is not
    // compared: 24 pixels take 3 bytes at one bit and 72 as 8-bit RGB.
    const std::size_t row = (std::size_t(a.w) * a.spp * a.bps + 7) / 8;
    for (int y = 0; y < a.h; ++y) {
        if (std::memcmp(a.getRawData() + std::size_t(y) * a.stride(), b.getRawData() + std::size_t(y) * b.stride(),
                        row) != 0)
            return false;
    }
    return true;
}

}  // namespace

TEST(PageSteps, FiltersAgreeWithImageMagick)
{
    struct Case {
        const char* why;
        const char* colour;
        std::function<void(ScanSettingsPanel&)> set;
        const char* operation;
        bool preview;
        int tolerance;
    } const cases[] = {
        {"invert", "Color", [](ScanSettingsPanel& p) { p.invertButton->setState(platform::kStateOn); }, "-negate",
         false, 0},
        {"red dropout", "Gray", [](ScanSettingsPanel& p) { p.sides[0].colorDropout->pick(1); },
         "-channel R -separate", false, 0},
        {"red dropout in the preview: grey in all three channels", "Gray",
         [](ScanSettingsPanel& p) { p.sides[0].colorDropout->pick(1); }, "-channel R -separate", true, 0},
        {"sharpen", "Color", [](ScanSettingsPanel& p) { p.sharpenButton->setState(platform::kStateOn); },
         "-morphology Convolve '3x3:0,-1,0 -1,5,-1 0,-1,0'", false, 1},
        {"de-screen", "Color", [](ScanSettingsPanel& p) { p.descreenButton->setState(platform::kStateOn); },
         "-statistic median 3x3", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new model for each case keeps a button pressed in one from acting in the next.
        Steps s(c.colour);
        c.set(s.f.panel());
        Image image = s.page();
        // The curves are neutral, so this pass over the image in place must not change a sample;
        // the reference has no such step.
        s.f.model.applyGammaOnImage(image, 0, nullptr);
        s.f.model.applyEnhancementsOnImage(image, c.preview ? std::nullopt : std::optional<std::string>("%@"), false,
                                           0);
        // Of these cases, only the grey page that is not a preview comes down to one channel. The
        // preview keeps three, and each is then held against the single channel of the grey
        // reference.
        EXPECT_STREQ(colorspace_name(image), c.preview || std::string(c.colour) == "Color" ? "rgb8" : "gray8");
        expectInteriorEqual(image, s.judged(c.operation), c.tolerance);
    }
}

TEST(PageSteps, TheColourModeDecidesTheLastConversion)
{
    struct Case {
        const char* why;
        const char* colour;
        bool downScale, bilevelize;
        const char* format;
        std::size_t levels;  // distinct sample values, 0 for any
    } const cases[] = {
        {"lineart", "Lineart", true, false, "gray1", 2},
        {"lineart without down-scaling stays as delivered", "Lineart", false, false, "rgb8", 0},
        {"dithered: grey with two levels", "Dithered", true, false, "gray8", 2},
        {"grey", "Gray", true, false, "gray8", 0},
        {"grey without down-scaling", "Gray", false, false, "rgb8", 0},
        {"colour stays", "Color", true, false, "rgb8", 0},
        {"adaptive bilevel ends bilevel under colour", "Color", true, true, "gray1", 2},
        {"adaptive bilevel without down-scaling too", "Color", false, true, "gray1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Steps s(c.colour);
        s.f.panel().bilevelizeButton->setState(c.bilevelize ? platform::kStateOn : platform::kStateOff);
        Image image = s.page();
        s.f.model.applyEnhancementsOnImage(image, std::nullopt, c.downScale, 0);
        EXPECT_STREQ(colorspace_name(image), c.format);
        if (c.levels) {
            // A 1-bit page is widened to a byte per sample first, since sample() cannot read
            // packed bits.
            colorspace_by_name(image, "gray8");
            std::set<int> seen;
            for (int y = 0; y < image.h; ++y) {
                for (int x = 0; x < image.w; ++x)
                    seen.insert(sample(image, x, y, 0));
            }
            // Exactly two also fails a page that came out all black or all white.
            EXPECT_EQ(seen.size(), c.levels);
        }
    }
}

TEST(PageSteps, ABilevelPagePassesEveryStepButInvert)
{
    Steps s("Gray");
    ScanSettingsPanel& p = s.f.panel();
    // These steps are all switched on, so an unchanged page shows that its depth, and not a button
    // left off, kept them from acting.
    for (const auto& button : {p.descreenButton, p.smoothColorsButton, p.sharpenButton, p.bilevelizeButton})
        button->setState(platform::kStateOn);
    p.sides[0].colorDropout->pick(1);
    Image original = s.magick("-size 24x18 pattern:checkerboard -monochrome", "page.pbm");
    ASSERT_STREQ(colorspace_name(original), "gray1");

    Image image;
    image = original;
    Image target;
    // The target starts empty and has to stay so: a caller that maps into a second image must be
    // ready to find nothing in it when the source is bilevel.
    s.f.model.applyGammaOnImage(target, 0, &image);
    EXPECT_EQ(target.w, 0) << "nothing is mapped, not even copied";
    s.f.model.applyGammaOnImage(image, 0, nullptr);
    s.f.model.applyEnhancementsOnImage(image, std::string("%@"), true, 0);
    EXPECT_TRUE(samePixels(image, original));

    p.invertButton->setState(platform::kStateOn);
    s.f.model.applyEnhancementsOnImage(image, std::string("%@"), true, 0);
    // Made from page.pbm and not through judged(), which would negate the colour page. The image
    // still equalled the original before the last call, so it has been inverted just once.
    Image negated = s.magick(testsupport::quoted(s.f.dir.file("page.pbm")) + " -negate", "negated.pbm");
    EXPECT_TRUE(samePixels(image, negated));
}

TEST(PageSteps, ABackPageTakesTheFrontSettingsUnlessItHasItsOwn)
{
    Steps s("Gray");
    ScanSettingsPanel& p = s.f.panel();
    ModelFixture::pick(*p.sourceButton, "ADF Duplex");
    p.sides[0].colorDropout->pick(1);
    Image page = s.page();

    // Individual settings off: the back page drops out red like the front.
    Image back;
    back = page;
    // The last argument picks the side, 1 for the back. No dropout has been picked for the back in
    // this test, so red has to come from the front.
    s.f.model.applyEnhancementsOnImage(back, std::string("%@"), false, 1);
    expectInteriorEqual(back, s.judged("-channel R -separate"), 0);

    // On: the back's own dropout (green) and tone curves (brighter).
    p.colorSet2Button->setState(platform::kStateOn);
    s.f.model.changeColorSet2(Sender(*p.colorSet2Button));
    p.sides[1].colorDropout->pick(2);
    back = page;
    s.f.model.applyEnhancementsOnImage(back, std::string("%@"), false, 1);
    expectInteriorEqual(back, s.judged("-channel G -separate"), 0);

    Image front;
    s.f.model.applyGammaOnImage(front, 0, &page);
    EXPECT_TRUE(samePixels(front, page)) << "neutral front curves copy the page";
    s.f.model.changeNumeric(1, Brightness, Sender::value(50.0));
    Image brighter;
    s.f.model.applyGammaOnImage(brighter, 1, &page);
    // A margin of 10 levels out of 255 keeps rounding from passing as a brighter page.
    EXPECT_GT(meanLevel(brighter), meanLevel(page) + 10);
    s.f.model.applyGammaOnImage(front, 0, &page);
    EXPECT_TRUE(samePixels(front, page)) << "the front keeps its own curves";
}
