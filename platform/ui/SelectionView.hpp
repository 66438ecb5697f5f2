// A view that shows a page and one rectangular selection on it, which the
// person draws, moves and resizes with the mouse: what a presenter needs to
// draw such a view and to hand it the mouse.
//
// The view is flipped: its bounds are the page in points (72 per inch) from
// the top left corner, y growing downwards; its frame is the bounds times
// the zoom. Mouse points are in the frame, from its top left corner, so a
// point of the widget that shows the frame is a mouse point as it is.
//
// Threads: main thread.

#ifndef ONDREL_PLATFORM_UI_SELECTION_VIEW_HPP
#define ONDREL_PLATFORM_UI_SELECTION_VIEW_HPP

#include "platform/ui/RgbaPixels.hpp"
#include "platform/ui/View.hpp"

#include <memory>
#include <string>

namespace platform {

// A ruler unit: its name and how many points one unit is.
struct RulerUnit {
    std::string name = "Inches";
    std::string abbreviation = "in";
    double pointsPerUnit = 72;
};

class SelectionView : public View
{
public:
    // The cursors over the parts of the view.
    enum class Cursor { Arrow, Crosshair, ResizeSlash, ResizeBackslash };

    // A handle's side on screen: 3 mm in points, at every zoom.
    static constexpr double kHandleSize = 8.503937007874017;
    // The frame band's width on screen: 0.75 mm in points.
    static constexpr double kBandWidth = 2.125984251968504;

    using View::View;

    // The page's size in points.
    virtual Size bounds() const = 0;
    virtual Rect selection() const = 0;
    // Frame width over bounds width.
    virtual double zoomFactor() const = 0;
    // The page, and the overlay drawn scaled into the selection; null when
    // there is none. A new pointer when the image was set again.
    virtual std::shared_ptr<const RgbaPixels> pagePixels() const = 0;
    virtual std::shared_ptr<const RgbaPixels> overlayPixels() const = 0;
    // The unit the rulers count in.
    virtual const RulerUnit& rulerUnit() const = 0;

    // The size of the area the view is seen through.
    virtual void setClipSize(const Size& size) = 0;
    // Fits the whole page into that area.
    virtual void zoomAll() = 0;

    // The mouse. Moves without a button choose the cursor; a press starts a
    // gesture that the drags carry on and the release ends.
    virtual void mouseMoved(const Point& point) = 0;
    virtual void mouseExited() = 0;
    virtual Cursor currentCursor() const = 0;
    virtual void mousePressed(const Point& point) = 0;
    virtual void mouseDragged(const Point& point) = 0;
    virtual void mouseReleased() = 0;
};

}  // namespace platform

#endif
