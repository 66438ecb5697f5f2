// The preview view: bounds from the page's resolution, handles and their
// order, new, moved and plain-click selections, zoom, ruler units and the
// drawn view at known pixels.

#include "app/panels/PreviewView.hpp"

#include "TestSupport.hpp"
#include "image/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cstring>

using platform::Point;
using platform::Rect;

namespace {

// A page of w × h pixels of one grey level at `dpi`.
Image plainPage(int w, int h, int dpi, int bps = 8, std::uint8_t fill = 0xff)
{
    Image image;
    image.bps = std::uint8_t(bps);
    image.spp = 1;
    image.resize(w, h);
    std::memset(image.getRawData(), fill, std::size_t(image.stride()) * std::size_t(h));
    image.setResolution(dpi, dpi);
    return image;
}

void drag(PreviewView& view, Point from, Point to)
{
    view.mouseDown(from, {{MouseEvent::Dragged, to}, {MouseEvent::Up, to}});
}

}  // namespace

TEST(PreviewView, TheBoundsAreThePageInPoints)
{
    struct Case {
        int dpi;
        double width, height;
    } const cases[] = {{200, 612, 792}, {0, 1700, 2200}, {300, 408, 528}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        Image image = plainPage(1700, 2200, c.dpi);
        image.meta_modified = false;
        PreviewView view;
        view.setImage(&image);
        EXPECT_EQ(view.bounds(), (platform::Size{c.width, c.height}));
        EXPECT_EQ(view.frame().size(), view.bounds()) << "an empty frame takes the bounds";
        EXPECT_EQ(view.getImage(), &image);
        EXPECT_EQ(image.meta_modified, c.dpi == 0) << "taken as 72 dpi";
    }
    // A page narrower than a point still has bounds to zoom by.
    Image sliver = plainPage(1, 1, 600);
    PreviewView view;
    view.setImage(&sliver);
    EXPECT_EQ(view.bounds(), (platform::Size{1, 1}));
    view.setClipSize({300, 200});
    view.zoomAll();
    EXPECT_EQ(view.zoomFactor(), 200);
}

TEST(PreviewView, ZoomKeepsTheBoundsAndHandlesTheirSizeOnScreen)
{
    Image image = plainPage(1700, 2200, 200);
    PreviewView view;
    view.setImage(&image);
    view.setClipSize({306, 1000});
    view.zoomAll();
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 0.5);
    EXPECT_EQ(view.frame().size(), (platform::Size{306, 396}));
    view.zoomIn();
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 1);
    view.zoomOut();
    EXPECT_EQ(view.frame().size(), (platform::Size{306, 396}));
    EXPECT_EQ(view.bounds(), (platform::Size{612, 792}));

    for (double zoom : {0.5, 1.0, 4.0})
        EXPECT_DOUBLE_EQ(PreviewView::handleRect({10, 10}, zoom).width * zoom, 72 * 3 / 25.4) << zoom;
    EXPECT_TRUE(PreviewView::inRect({0, 0, 10, 10}, {10, 10})) << "edges included";
    EXPECT_FALSE(PreviewView::inRect({0, 0, 10, 10}, {10.01, 5}));

    view.setUnit("Pixels", 300);
    EXPECT_DOUBLE_EQ(view.rulerUnit().pointsPerUnit, 0.24);
    view.setUnit("Centimeters", 300);
    EXPECT_NEAR(view.rulerUnit().pointsPerUnit, 28.3465, 1e-4);
}

TEST(PreviewView, MouseSelectsMovesAndResizes)
{
    Image image = plainPage(1700, 2200, 200);  // 612 × 792 points at zoom 1
    PreviewView view;
    view.setImage(&image);

    // A plain click outside the selection selects the whole page.
    view.setSelection({100, 100, 50, 50});
    view.mouseDown({400, 400}, {{MouseEvent::Up, {400, 400}}});
    EXPECT_EQ(view.selection(), (Rect{0, 0, 612, 792}));

    // A new selection stops at the page's edge.
    view.setSelection({100, 100, 50, 50});
    drag(view, {50, 60}, {700, 900});
    EXPECT_EQ(view.selection(), (Rect{50, 60, 562, 732}));
    view.setSelection({100, 100, 50, 50});
    drag(view, {300, 300}, {-20, 250});
    EXPECT_EQ(view.selection(), (Rect{0, 250, 300, 50}));

    // A moved selection keeps its size and may leave the page.
    view.setSelection({100, 100, 50, 50});
    drag(view, {120, 120}, {700, 130});
    EXPECT_EQ(view.selection(), (Rect{680, 110, 50, 50}));

    // On a selection smaller than a handle the first corner, top left, is
    // taken: the bottom right corner stays.
    view.setSelection({10, 10, 1, 1});
    view.mouseMoved({10.5, 10.5});
    EXPECT_EQ(view.currentCursor(), PreviewView::Cursor::ResizeBackslash);
    drag(view, {10.5, 10.5}, {3, 4});
    EXPECT_EQ(view.selection(), (Rect{3, 4, 8, 7}));

    // The cursors over the parts.
    view.setSelection({100, 100, 200, 100});
    const struct {
        Point at;
        PreviewView::Cursor cursor;
    } cursors[] = {{{100, 200}, PreviewView::Cursor::ResizeSlash}, {{300, 200}, PreviewView::Cursor::ResizeBackslash},
                   {{300, 100}, PreviewView::Cursor::ResizeSlash}, {{200, 150}, PreviewView::Cursor::Arrow},
                   {{50, 50}, PreviewView::Cursor::Crosshair}};
    for (const auto& c : cursors) {
        view.mouseMoved(c.at);
        EXPECT_EQ(view.currentCursor(), c.cursor) << c.at.x << "," << c.at.y;
    }

    // At zoom 2 the events' frame pixels are half as many points.
    view.zoomIn();
    view.setSelection({100, 100, 50, 50});
    drag(view, {20, 30}, {60, 70});
    EXPECT_EQ(view.selection(), (Rect{10, 15, 20, 20}));
}

TEST(PreviewView, ADragOutsideTheVisibleAreaIsAppliedAgainByPeriodicEvents)
{
    Image image = plainPage(1700, 2200, 200);
    struct Recorder : PreviewSelectionDelegate {
        std::vector<Rect> proposed;
        void selection(PreviewView& view, const Rect& r) override
        {
            proposed.push_back(r);
            view.setSelection(r);
        }
    } delegate;
    PreviewView view;
    view.setImage(&image);
    view.setClipSize({200, 200});
    view.setSelectionDelegate(&delegate);
    view.mouseDown({10, 10}, {{MouseEvent::Dragged, {250, 50}},
                              {MouseEvent::Periodic, {}},
                              {MouseEvent::Dragged, {150, 50}},
                              {MouseEvent::Periodic, {}},
                              {MouseEvent::Up, {}}});
    ASSERT_EQ(delegate.proposed.size(), 3u) << "the drag outside, once more, then the drag inside";
    EXPECT_EQ(delegate.proposed[1], delegate.proposed[0]);
    EXPECT_EQ(delegate.proposed[2], (Rect{10, 10, 140, 40}));
}

TEST(PreviewView, DrawsShadeBandAndHandles)
{
    // A white 1-bit page of 100 × 100 points, the selection inset by 20.
    Image image = plainPage(100, 100, 72, 1, 0xff);
    PreviewView view;
    view.setImage(&image);
    view.setSelection({20, 20, 60, 60});
    Image drawn = view.render();
    ASSERT_EQ(drawn.w, 100);
    ASSERT_EQ(drawn.h, 100);
    ASSERT_EQ(drawn.spp, 4);

    // White under black at 0.6 is 102; the band's colour (0, 0.2, 0.8) at
    // 0.6 over white is (102, 133, 224) and over the shade (41, 71, 163).
    const struct {
        const char* what;
        int x, y;
        int rgb[3];
    } pixels[] = {
        {"the page inside the selection: set bits white", 50, 50, {255, 255, 255}},
        {"the shade outside", 5, 50, {102, 102, 102}},
        {"the band on the left edge", 20, 50, {102, 133, 224}},
        {"a handle inside the selection", 22, 22, {102, 133, 224}},
        {"a handle over the shade", 16, 16, {41, 71, 163}},
        {"the bottom right handle", 83, 83, {41, 71, 163}},
    };
    for (const auto& p : pixels) {
        SCOPED_TRACE(p.what);
        const std::uint8_t* px = drawn.getRawData() + std::size_t(p.y) * drawn.stride() + std::size_t(p.x) * 4;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], p.rgb[c], 3) << "channel " << c;
        EXPECT_EQ(px[3], 255);
    }

    registerStandardCodecs();
    testsupport::TempDir dir;
    const std::string png = dir.file("view.png");
    ASSERT_TRUE(ImageCodec::Write(png, drawn));
    const auto judged = testsupport::run("identify -format '%w %h %[channels]' " + testsupport::quoted(png), true);
    EXPECT_EQ(judged.status, 0) << judged.output;
    EXPECT_EQ(judged.output.substr(0, 8), "100 100 ");
}
