// The imprinter: sizes in its units, the position by gravity and offsets,
// rotation, "Percent", the box, what fails, and the controls with their
// preview overlay. ImageMagick measures the pixels drawn (-trim) and sets
// the reference for a point size.

#include "WriterTestSupport.hpp"

#include "FakeScannerAppTest.hpp"
#include "app/panels/PreviewView.hpp"

#include "app/output/Imprint.hpp"
#include "image/ImageCodec.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace writertest;
using testing::HasSubstr;
using testsupport::quoted;

namespace {

constexpr int kPageW = 1200;
constexpr int kPageH = 900;

// A blank RGB page with 8 bits per sample. The resolution matters only to sizes in points and
// inches; at 300 dpi the page is 4 by 3 inches.
Image whitePage(int dpi = 300)
{
    Image image = *page(kPageW, kPageH, 3, 8, dpi);
    std::memset(image.getRawData(), 255, size_t(image.stride()) * size_t(image.h));
    image.setRawData();
    return image;
}

bool isWhite(const Image& image)
{
    // Compares whole rows by their stride, which works because whitePage() fills the full stride
    // with 255 too.
    const uint8_t* p = image.getRawData();
    return std::all_of(p, p + size_t(image.stride()) * size_t(image.h), [](uint8_t v) { return v == 255; });
}

struct Box {
    int w = 0, h = 0, x = 0, y = 0;
};

// The box of the pixels that differ from white, as ImageMagick trims them.
Box drawnBox(Image& image, const std::string& path)
{
    EXPECT_TRUE(ImageCodec::Write(path, image));
    // After -trim, %X and %Y still give the offset on the untrimmed page, so the box is in page
    // coordinates. If the output can't be read, the box keeps its zeros.
    const std::string geometry = judge("convert " + quoted(path) + " -trim -format '%w %h %X %Y' info:");
    Box box;
    std::sscanf(geometry.c_str(), "%d %d %d %d", &box.w, &box.h, &box.x, &box.y);
    return box;
}

// The tens digit of `gravity` picks the column and the ones digit the row: 0 is top left, 20 top
// right, 22 bottom right and 11 the centre.
ImprintSettings settings(int size, int unit, int gravity = 0)
{
    ImprintSettings s;
    s.on = true;
    s.size = size;
    s.sizeUnit = unit;
    s.gravity = gravity;
    return s;
}

class ImprinterTest : public WriterTest
{
protected:
    // The page is taken by value, so each call draws on a fresh one. The result always goes to
    // imprint.png, which therefore holds the latest imprint only.
    Box imprinted(const ImprintSettings& s, const std::string& text, Image image = whitePage())
    {
        EXPECT_TRUE(drawImprint(image, s, text));
        return drawnBox(image, file("imprint.png"));
    }
};

TEST_F(ImprinterTest, PointsAtThePagesResolutionGiveTheTypesetSize)
{
    // ImageMagick sets the same text at 12 point and 300 dpi (50 pixels to
    // the em) in the same font.
    const std::string font = judge("fc-match -f '%{file}' Helvetica");
    // The sample has an ascender and descenders, so the trimmed height covers the font's reach
    // above and below the baseline.
    const std::string reference =
        judge("convert -density 300 -font " + quoted(font) + " -pointsize 12 label:Hxgy -trim -format %h info:");
    const Box points = imprinted(settings(12, ImprintPoint), "Hxgy");
    // Two different renderers are compared here, hence the tolerance of 2 pixels. The next two
    // checks compare the imprinter with itself and must match exactly: 12 / 72 × 300 = 50 pixels,
    // and 1 inch = 300 pixels.
    EXPECT_NEAR(points.h, std::stoi(reference), 2);
    EXPECT_EQ(imprinted(settings(50, ImprintPixel), "Hxgy").h, points.h);
    EXPECT_EQ(imprinted(settings(1, ImprintInch), "Hxgy").h, imprinted(settings(300, ImprintPixel), "Hxgy").h);
}

TEST_F(ImprinterTest, GravityAndOffsetsPlaceTheTextsBox)
{
    // Offsets count to the right and downwards whatever the gravity, so moving inwards from the
    // right or bottom edge takes a negative one. With gravity 22 and -20, a box 200 wide would
    // touch the edge at 1200 - 200 = 1000 and is expected at 980.
    const struct {
        int gravity;
        double dx, dy;
        bool right, bottom;  // which edges the box touches, less the offsets
    } cases[] = {{0, 0, 0, false, false}, {22, -20, -20, true, true}, {20, -15, 30, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gravity);
        ImprintSettings s = settings(40, ImprintPixel, c.gravity);
        s.offsetX = c.dx;
        s.offsetY = c.dy;
        const Box box = imprinted(s, "Scanned 12:34");
        const int left = c.right ? kPageW - box.w : 0, top = c.bottom ? kPageH - box.h : 0;
        EXPECT_NEAR(box.x, left + c.dx, 1);
        EXPECT_NEAR(box.y, top + c.dy, 1);
    }
    // Centred: the box's middle at the page's.
    const Box centre = imprinted(settings(40, ImprintPixel, 11), "Scanned 12:34");
    // Middles are compared instead of corners, so the check doesn't depend on how wide the font
    // sets the text.
    EXPECT_NEAR(centre.x + centre.w / 2.0, kPageW / 2.0, 1.5);
    EXPECT_NEAR(centre.y + centre.h / 2.0, kPageH / 2.0, 1.5);
}

TEST_F(ImprinterTest, RotationKeepsTheTurnedBoxAtItsCorner)
{
    ImprintSettings s = settings(40, ImprintPixel, 0);
    const Box flat = imprinted(s, "Scanned 12:34");
    // A quarter turn swaps width and height. The gravity applies to the box after turning, so it
    // still begins at 0, 0 and doesn't swing off the page around the text's origin.
    s.rotation = 90;
    const Box turned = imprinted(s, "Scanned 12:34");
    EXPECT_NEAR(turned.x, 0, 1);
    EXPECT_NEAR(turned.y, 0, 1);
    EXPECT_NEAR(turned.w, flat.h, 2);
    EXPECT_NEAR(turned.h, flat.w, 2);
}

TEST_F(ImprinterTest, PercentSizesTheTextToAShareOfThePage)
{
    // The share applies to whichever side reaches it first. The wide line stops at half the width,
    // 600 pixels; the narrow "I" gets to half the height, 450 pixels, long before it is 600 wide.
    const Box half = imprinted(settings(50, ImprintPercent, 11), "A wide line of text");
    EXPECT_NEAR(half.w, kPageW / 2, 3);
    // A tall text: its height is the share.
    const Box tall = imprinted(settings(50, ImprintPercent, 11), "I");
    EXPECT_NEAR(tall.h, kPageH / 2, 3);
}

TEST_F(ImprinterTest, TheBoxIsDrawnOnlyWhenNotTransparent)
{
    // The interface's default box colour is transparent.
    const ImprintSettings defaults = controller.imprinter().imprintSettings();
    EXPECT_EQ(defaults.boxColor.alpha, 0);
    ImprintSettings s = settings(40, ImprintPixel, 11);
    s.boxColor = defaults.boxColor;
    s.boxColor.red = 1;
    Image page = whitePage();
    ASSERT_TRUE(drawImprint(page, s, "Scanned"));
    Image textOnly = whitePage();
    // Both pages have a box colour with red at 1 and alpha at 0, so they must agree byte for byte.
    // This page also serves below as the measure of the text without a box.
    s.boxColor = {1, 0, 0, 0};
    ASSERT_TRUE(drawImprint(textOnly, s, "Scanned"));
    EXPECT_EQ(std::memcmp(page.getRawData(), textOnly.getRawData(), size_t(page.stride()) * size_t(page.h)), 0);

    s.boxColor = {1, 0, 0, 1};
    const Box withBox = imprinted(s, "Scanned");
    // Goes to a file of its own, since the colour count below still needs the boxed page in
    // imprint.png.
    const Box text = drawnBox(textOnly, file("text.png"));
    EXPECT_GE(withBox.w, text.w);
    // Pixels that are not pure red turn black, then the red ones turn white, so the mean is the
    // share of red pixels: 0 without a box, above 0 with one.
    const std::string red = judge("convert " + quoted(file("imprint.png")) +
                                  " -fill black +opaque red -fill white -opaque red -format %[fx:mean] info:");
    EXPECT_GT(std::stod(red), 0.0);
}

TEST_F(ImprinterTest, AnEmptyTextByPercentLeavesThePageAlone)
{
    Image image = whitePage();
    // Captures stderr because the refusal is reported there. The call must return false, say so in
    // exactly one line and leave every pixel as it was.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(drawImprint(image, settings(50, ImprintPercent), ""));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr("nothing imprinted"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(isWhite(image));
}

TEST_F(ImprinterTest, TheControllerImprintsPagesFromTheWindowsSettings)
{
    SettingsWindow& s = ui.settings;
    Image white = whitePage();
    // The job gets its own copy of the page and is used for both calls. The first must leave it
    // white, or the box measured after the second would include older marks.
    auto j = job(std::make_unique<Image>(white), 2, 1);
    controller.imprinter().imprintText(*j, {}, false);
    EXPECT_TRUE(isWhite(*j->image));  // the imprinter is off

    s.prefImprinter->setState(1);
    s.imprinterTokenField->setObjectValue({{platform::TokenFieldItem::Kind::Text, "Batch 7"}});
    // 12 points on this 300 dpi page are 50 pixels, and tag 22 is the bottom right corner, so the
    // box must end at 1200, 900.
    s.prefImprinterSizeField->setIntValue(12);
    s.prefImprinterSizeUnit->selectItemAt(ImprintPoint);
    s.prefImprinterGravity->selectCellWithTag(22);
    controller.imprinter().imprintText(*j, {}, false);
    const Box box = drawnBox(*j->image, file("on.png"));
    EXPECT_NEAR(box.x + box.w, kPageW, 1);
    EXPECT_NEAR(box.y + box.h, kPageH, 1);
}

TEST_F(ImprinterTest, ControlsStayConsistent)
{
    SettingsWindow& s = ui.settings;
    s.prefImprinterSizeStepper->setDoubleValue(30);
    // The argument is the control that was changed, and its partner takes over the value: here the
    // field follows the stepper, below the rotation stepper follows its field.
    controller.imprinter().updateImprinter(s.prefImprinterSizeStepper.get());
    EXPECT_EQ(s.prefImprinterSizeField->intValue(), 30);
    s.prefImprinterRotationField->setIntValue(45);
    controller.imprinter().updateImprinter(s.prefImprinterRotationField.get());
    EXPECT_EQ(s.prefImprinterRotationStepper->intValue(), 45);

    // A stroke width means something only for outlined text, so the style decides whether its
    // controls can be used.
    s.prefImprinterStyle->selectItemAt(ImprintFilled);
    controller.imprinter().updateImprinter(s.prefImprinterStyle.get());
    EXPECT_FALSE(s.prefImprinterStrokeWidth->isEnabled());
    s.prefImprinterStyle->selectItemAt(ImprintOutline);
    controller.imprinter().updateImprinter(s.prefImprinterStyle.get());
    EXPECT_TRUE(s.prefImprinterStrokeWidthUnit->isEnabled());
}

// The imprint preview in the launched application.
using ImprintPreviewTest = FakeScannerAppTest;

TEST_F(ImprintPreviewTest, TheScanAreasPreviewShowsTheImprintInItsSelection)
{
    SettingsWindow& s = ui.settings;
    PreviewView& preview = *controller->model().panel().preview;
    s.prefImprinter->setState(0);
    controller->imprinter().updateImprinter(s.prefImprinter.get());
    EXPECT_EQ(preview.getOverlay(), nullptr);

    s.prefImprinter->setState(1);
    s.imprinterTokenField->setObjectValue({{platform::TokenFieldItem::Kind::Text, "Preview"}});
    controller->imprinter().updateImprinter(s.prefImprinter.get());
    ASSERT_NE(preview.getOverlay(), nullptr);
    // The scan area becomes 2 by 1 inches: the overlay follows, at the
    // resolution of the page the preview shows (the scanner's placeholder).
    controller->model().setSizeX(0, 0, 50.8, 25.4, 1, false);  // millimetres
    // 50.8 by 25.4 millimetres are 2 by 1 inches, so a shown page of 300 dpi would need an overlay
    // of 600 by 300 pixels.
    const Image* shown = preview.getImage();
    ASSERT_NE(shown, nullptr);
    ASSERT_GT(shown->xres, 0);
    // Fetched again after the resize, so that the checks look at the overlay for the new size and
    // not at a pointer taken earlier.
    const Image* overlay = preview.getOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_NEAR(overlay->w, 2 * shown->xres, 1);
    EXPECT_NEAR(overlay->h, shown->yres, 1);
    EXPECT_EQ(overlay->xres, shown->xres);
    EXPECT_EQ(overlay->spp, 4);
    // Transparent but for the text.
    size_t opaque = 0;
    const uint8_t* p = overlay->getRawData();
    // Four samples per pixel with alpha last, so from byte 3 in steps of 4 only alpha values are
    // read. Some must be set, or no text was drawn; fewer than half may be, or the background
    // covers the scan.
    for (size_t i = 3; i < size_t(overlay->stride()) * size_t(overlay->h); i += 4)
        opaque += p[i] != 0;
    EXPECT_GT(opaque, 0u);
    EXPECT_LT(opaque, size_t(overlay->w * overlay->h / 2));

    s.prefImprinter->setState(0);
    controller->imprinter().updateImprinter(s.prefImprinter.get());
    EXPECT_EQ(preview.getOverlay(), nullptr);
}

}  // namespace
