// The preview view: page and overlay, the selection with its handles, zoom,
// mouse tracking and rulers.

#include "app/panels/PreviewView.hpp"

#include "backend/ShownPixels.hpp"
#include "drawing/Path.hpp"
#include "image/Colorspace.hpp"
#include "platform/foundation/Strings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// The resolution taken for an image that has none.
constexpr int kDefaultResolution = 72;
// The shade over the page outside the selection, and the colour of the frame
// band and the handles.
constexpr double kShadeAlpha = 0.6;
constexpr double kBandRed = 0, kBandGreen = 0.2, kBandBlue = 0.8, kBandAlpha = 0.6;

// A length in pixels as a size in points, truncated; at least one point, so
// that the zoom, which divides by the bounds, stays defined.
double pointsOf(std::int32_t pixels, std::int32_t resolution)
{
    // The product is taken in 64 bits, as a large pixel count times 72 can pass the 32-bit range.
    // The resolution must not be 0. 2480 pixels at 300 dpi give 178560 / 300 = 595 points.
    return double(std::max<std::int64_t>(1, std::int64_t(pixels) * 72 / resolution));
}

// The image as 8-bit RGBA for drawing (a 1-bit page's set bits are white).
Image asRgba(const Image& image)
{
    // The conversion works on a copy because the page belongs to its owner and must stay
    // unchanged.
    Image copy;
    copy = image;
    colorspace_by_name(copy, "rgba8");
    return copy;
}

// Copies `source` scaled (nearest pixel) into the rectangle of `canvas`
// starting at (x0, y0), w × h pixels, compositing by the source's alpha.
void blit(Image& canvas, const Image& source, int x0, int y0, int w, int h)
{
    // The size checks also keep the scaling below from dividing by zero.
    if (w <= 0 || h <= 0 || source.w <= 0 || source.h <= 0 || !source.getRawData())
        return;
    // Rows and columns are clipped to the canvas, but source positions are still counted from the
    // unclipped x0 and y0, so a picture hanging over an edge is cropped and not shifted.
    for (int y = std::max(0, y0); y < std::min(canvas.h, y0 + h); ++y) {
        // A source 100 rows high drawn 50 high takes row 20 for y - y0 = 10. As y - y0 stays below
        // h, the result stays below source.h.
        const int sy = int(std::int64_t(y - y0) * source.h / h);
        const std::uint8_t* from = source.getRawData() + std::size_t(sy) * source.stride();
        std::uint8_t* to = canvas.getRawData() + std::size_t(y) * canvas.stride();
        for (int x = std::max(0, x0); x < std::min(canvas.w, x0 + w); ++x) {
            const int sx = int(std::int64_t(x - x0) * source.w / w);
            const std::uint8_t* s = from + std::size_t(sx) * 4;
            std::uint8_t* d = to + std::size_t(x) * 4;
            const int a = s[3];
            // Adding 127 rounds the division instead of truncating it. Alpha 255 copies the
            // source, alpha 0 leaves the canvas as it was.
            for (int c = 0; c < 3; ++c)
                d[c] = std::uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
            d[3] = std::uint8_t(a + (d[3] * (255 - a) + 127) / 255);
        }
    }
}

}  // namespace

// The number is the points in one unit, so a centimetre is about 28.35. Pixels are missing because
// their size depends on a resolution, which setUnit receives.
PreviewView::PreviewView()
    : rulerUnits{{"Inches", {"Inches", "in", 72}}, {"Centimeters", {"Centimeters", "cm", 72 / 2.54}},
                 {"Points", {"Points", "pt", 1}}}
{
}

void PreviewView::setImage(Image* page)
{
    image = page;
    // The cached pixels belong to the image before. They are rebuilt only after a call here, so a
    // page changed in place has to be set again.
    pageShown.reset();
    if (!page)
        return;
    // This comes before the bounds are computed, since pointsOf divides by both resolutions. One
    // missing value replaces both.
    if (page->xres < 1 || page->yres < 1)
        page->setResolution(kDefaultResolution, kDefaultResolution);
    boundsSize = {pointsOf(page->w, page->xres), pointsOf(page->h, page->yres)};
    const Rect f = frame();
    // A frame that already has a size is kept, so the zoom changes with the page: a 595-point
    // frame over a page 1190 points wide gives zoom 0.5.
    if (f.width <= 0 || f.height <= 0)
        setFrameSize(boundsSize);
    display();
}

void PreviewView::setOverlay(Image* overlay)
{
    image2 = overlay;
    overlayShown.reset();
    display();
}

void PreviewView::setSelection(const Rect& rectangle)
{
    selected = rectangle;
    display();
}

std::shared_ptr<const platform::RgbaPixels> PreviewView::pagePixels() const
{
    if (!pageShown)
        pageShown = image ? shownPixelsOf(*image) : nullptr;
    return pageShown;
}

std::shared_ptr<const platform::RgbaPixels> PreviewView::overlayPixels() const
{
    if (!overlayShown)
        overlayShown = image2 ? shownPixelsOf(*image2) : nullptr;
    return overlayShown;
}

void PreviewView::setUnit(const std::string& unitName, int resolution)
{
    if (unitName == "Pixels" && resolution > 0) {
        const std::string name = platform::localizedString("Pixels");
        // The entry is replaced on each call, as the resolution may differ. At 300 dpi one pixel
        // is 0.24 points.
        rulerUnits.insert_or_assign(name, RulerUnit{name, platform::localizedString("px"), 72.0 / resolution});
    }
    updateRulers(unitName);
}

void PreviewView::updateRulers(const std::string& unitName)
{
    const auto found = rulerUnits.find(unitName);
    if (found != rulerUnits.end())
        ruler = found->second;
}

// --- zoom -------------------------------------------------------------------

double PreviewView::zoomFactor() const
{
    const double width = frame().width;
    // The answer is 1 until both page and frame have a width, so callers can divide by it.
    return boundsSize.width > 0 && width > 0 ? width / boundsSize.width : 1;
}

void PreviewView::zoom(double factor)
{
    const Rect f = frame();
    setFrameSize({f.width * factor, f.height * factor});
    display();
}

void PreviewView::zoomAll()
{
    if (boundsSize.width <= 0 || boundsSize.height <= 0)
        return;
    double a = 1;
    // The smaller ratio lets both sides fit. A 595 × 842 page in a 400 × 300 area has ratios 0.67
    // and 0.36; the second gives a frame of about 212 × 300.
    if (clip.width > 0 && clip.height > 0)
        a = std::min(clip.width / boundsSize.width, clip.height / boundsSize.height);
    setFrameSize({a * boundsSize.width, a * boundsSize.height});
    display();
}

// --- mouse ------------------------------------------------------------------

Rect PreviewView::handleRect(const Point& corner, double zoom)
{
    // Dividing by the zoom keeps the handle at kHandleSize frame pixels, whatever the zoom.
    const double side = kHandleSize / zoom;
    return {corner.x - side / 2, corner.y - side / 2, side, side};
}

bool PreviewView::inRect(const Rect& r, const Point& p)
{
    return r.x <= p.x && p.x <= r.x + r.width && r.y <= p.y && p.y <= r.y + r.height;
}

Point PreviewView::toBounds(const Point& inFrame) const
{
    const double z = zoomFactor();
    return {inFrame.x / z, inFrame.y / z};
}

PreviewView::Hit PreviewView::hitTest(const Point& p) const
{
    const Rect& s = selected;
    // ORDER CORNERS: the first handle that holds the point wins, so on a tiny
    // selection the top left corner is dragged.
    const Point corners[4] = {{s.x, s.y}, {s.x, s.y + s.height}, {s.x + s.width, s.y + s.height}, {s.x + s.width, s.y}};
    const double z = zoomFactor();
    for (int i = 0; i < 4; ++i) {
        // Two steps on in the table is the diagonal: dragging corner 1, at (x, y + height), keeps
        // corner 3, at (x + width, y).
        if (inRect(handleRect(corners[i], z), p))
            return {i, corners[(i + 2) % 4]};  // the opposite corner stays
    }
    if (inRect(s, p))
        return {4, s.origin()};
    return {5, p};
}

void PreviewView::mouseMoved(const Point& point)
{
    // ORDER CORNERS: backslash, slash, backslash, slash; then move, then select.
    static constexpr Cursor kCursors[6] = {Cursor::ResizeBackslash, Cursor::ResizeSlash, Cursor::ResizeBackslash,
                                           Cursor::ResizeSlash,     Cursor::Arrow,       Cursor::Crosshair};
    cursor = kCursors[hitTest(toBounds(point)).corner];
}

void PreviewView::propose(const Rect& rectangle)
{
    // setSelection does not come back through here, so a delegate can call it from its callback
    // without recursion.
    if (selectionDelegate)
        selectionDelegate->selection(*this, rectangle);
    else
        setSelection(rectangle);
}

void PreviewView::applyDrag(const Point& point, bool move, const Point& anchor, const Point& offset)
{
    if (move) {
        // A moved selection may leave the page: the delegate brings it back.
        propose({point.x - offset.x, point.y - offset.y, selected.width, selected.height});
        return;
    }
    const double x = std::clamp(point.x, 0.0, boundsSize.width);
    const double y = std::clamp(point.y, 0.0, boundsSize.height);
    // Minimum and absolute difference let the drag cross the anchor: from anchor (100, 100) to
    // (40, 160) the rectangle starts at (40, 100) and is 60 × 60.
    propose({std::min(anchor.x, x), std::min(anchor.y, y), std::abs(x - anchor.x), std::abs(y - anchor.y)});
}

void PreviewView::mousePressed(const Point& point)
{
    const Point start = toBounds(point);
    const Hit hit = hitTest(start);
    // Only a press outside the selection and its handles can become a plain click. The offset is
    // where a moved selection was grabbed: pressed at (50, 60) with its origin at (40, 40) it is
    // (10, 20), so a drag to (70, 90) proposes origin (60, 70).
    gesture = Gesture{hit, hit.corner == 4, hit.corner == 5, {start.x - hit.anchor.x, start.y - hit.anchor.y}, {}};
}

void PreviewView::mouseDragged(const Point& point)
{
    if (!gesture)
        return;
    const Point at = toBounds(point);
    applyDrag(at, gesture->move, gesture->hit.anchor, gesture->offset);
    // Any drag event ends the plain click, even one that did not change the point.
    gesture->plainClick = false;
    // What the scroll view shows of the page, in points: a drag outside it
    // is applied again by the periodic events that scroll towards it.
    const double z = zoomFactor();
    // The clip size is in frame pixels, hence the division by the zoom. Without one the whole page
    // counts as visible.
    const Rect visible{0, 0, clip.width > 0 ? clip.width / z : boundsSize.width,
                       clip.height > 0 ? clip.height / z : boundsSize.height};
    if (inRect(visible, at))
        gesture->outside.reset();
    else
        gesture->outside = at;
}

void PreviewView::mousePeriodic()
{
    if (gesture && gesture->outside)
        applyDrag(*gesture->outside, gesture->move, gesture->hit.anchor, gesture->offset);
}

void PreviewView::mouseReleased()
{
    if (!gesture)
        return;
    const bool plainClick = gesture->plainClick;
    // The gesture is cleared before the proposal, so a delegate called from it finds no drag in
    // progress; the flag is read out first for that reason.
    gesture.reset();
    if (plainClick)
        propose({0, 0, boundsSize.width, boundsSize.height});
}

void PreviewView::mouseDown(const Point& point, const std::vector<MouseEvent>& events)
{
    mousePressed(point);
    for (const MouseEvent& event : events) {
        if (event.type == MouseEvent::Up)
            break;
        if (event.type == MouseEvent::Periodic)
            mousePeriodic();
        else
            mouseDragged(event.point);
    }
    // The release also runs when the events hold no Up, so no gesture is left open.
    mouseReleased();
}

// --- drawing ----------------------------------------------------------------

Image PreviewView::render() const
{
    Image canvas;
    canvas.bps = 8;
    canvas.spp = 4;
    const Rect f = frame();
    const int width = int(f.width), height = int(f.height);
    if (width <= 0 || height <= 0)
        return canvas;
    canvas.resize(width, height);
    // Cleared to transparent, so parts of the frame the page does not cover start with alpha 0.
    std::memset(canvas.getRawData(), 0, std::size_t(canvas.stride()) * std::size_t(height));

    const double z = zoomFactor();
    // The drawn size comes from the bounds and the one zoom factor, which is taken from the width,
    // so the page keeps its proportions even in a frame of another shape.
    if (image)
        blit(canvas, asRgba(*image), 0, 0, int(boundsSize.width * z), int(boundsSize.height * z));
    const Rect& s = selected;
    if (image2)
        blit(canvas, asRgba(*image2), int(s.x * z), int(s.y * z), int(s.width * z), int(s.height * z));

    const agg::trans_affine toFrame = agg::trans_affine_scaling(z);
    Path shade;
    shade.setFillColor(0, 0, 0, kShadeAlpha);
    shade.setLineWidth(0);
    shade.addRect(0, 0, boundsSize.width, boundsSize.height);
    // Under the even-odd rule the area inside both rectangles is left unfilled, which keeps the
    // selection unshaded. addRect takes two corners, not a size.
    shade.addRect(s.x, s.y, s.x + s.width, s.y + s.height);
    shade.draw(canvas, Path::fill_even_odd, toFrame);

    // Half the band's width in points: the band lies half outside and half inside the selection's
    // edge and is kBandWidth pixels wide at every zoom.
    const double d = kBandWidth / z * 0.5;
    Path band;
    band.setFillColor(kBandRed, kBandGreen, kBandBlue, kBandAlpha);
    band.addRect(s.x - d, s.y - d, s.x + s.width + d, s.y + s.height + d);
    band.addRect(s.x + d, s.y + d, s.x + s.width - d, s.y + s.height - d);
    band.draw(canvas, Path::fill_even_odd, toFrame);

    Path handles;
    handles.setFillColor(kBandRed, kBandGreen, kBandBlue, kBandAlpha);
    for (const Point& corner : {Point{s.x, s.y}, Point{s.x, s.y + s.height}, Point{s.x + s.width, s.y + s.height},
                                Point{s.x + s.width, s.y}}) {
        const Rect h = handleRect(corner, z);
        handles.addRect(h.x, h.y, h.x + h.width, h.y + h.height);
    }
    // Handles overlap on a small selection. The non-zero rule fills the overlap, where even-odd
    // would leave a hole.
    handles.draw(canvas, Path::fill_non_zero, toFrame);
    return canvas;
}
