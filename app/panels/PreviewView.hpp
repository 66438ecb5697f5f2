// The page view with one selection rectangle: the scan area on the preview
// of the scan-settings panel, the imprint's place on the imprint preview.
//
// Coordinates are page points (72 per inch) from the page's top left corner,
// y growing downwards: the view's bounds are the page's size in points, its
// frame the bounds times the zoom. A selection delegate, when set, receives
// every selection the user proposes and applies it itself (normally through
// setSelection after constraining it); without one the view applies it.
// The rulers show the unit named last with setUnit.
//
// Headless: drawing renders into an RGBA image of the frame's size, mouse
// tracking takes synthetic events in frame pixels, and the cursor is state;
// on a screen the presenter draws the same from the page's pixels and feeds
// the mouse in event by event (platform/ui/SelectionView.hpp).
// The view neither owns nor copies the page and the overlay: their owners
// keep them alive, unchanged, while they are shown. Main thread.

#ifndef ONDREL_APP_PANELS_PREVIEW_VIEW_HPP
#define ONDREL_APP_PANELS_PREVIEW_VIEW_HPP

#include "image/Image.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/SelectionView.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PreviewView;

class PreviewSelectionDelegate
{
public:
    virtual ~PreviewSelectionDelegate() = default;
    // The user proposes `proposed` as the selection of `view`.
    virtual void selection(PreviewView& view, const platform::Rect& proposed) = 0;
};

using platform::RulerUnit;

// A mouse event for the tracking loop; the point is in frame pixels.
struct MouseEvent {
    enum Type { Dragged, Up, Periodic };
    Type type;
    platform::Point point;
};

class PreviewView : public platform::SelectionView
{
public:
    PreviewView();

    // The page shown (required; not owned). An image without a resolution
    // is taken at 72 dpi and its metadata marked changed. The bounds become
    // its size in points (at least 1 × 1); an empty frame becomes the bounds.
    void setImage(Image* image);
    // The image drawn into the selection (not owned); null removes it.
    void setOverlay(Image* image);
    Image* getImage() const { return image; }
    Image* getOverlay() const { return image2; }
    platform::Size bounds() const override { return boundsSize; }
    // The two images as drawn (a 1-bit page's set bits white), made when
    // first asked for after the image was set.
    std::shared_ptr<const platform::RgbaPixels> pagePixels() const override;
    std::shared_ptr<const platform::RgbaPixels> overlayPixels() const override;

    platform::Rect selection() const override { return selected; }
    void setSelection(const platform::Rect& rectangle);
    // Not owned; null for none.
    void setSelectionDelegate(PreviewSelectionDelegate* delegate) { selectionDelegate = delegate; }
    PreviewSelectionDelegate* getSelectionDelegate() const { return selectionDelegate; }

    // Switches both rulers to the unit named "Inches", "Centimeters" or
    // "Pixels". Pixels are registered first under their translated name, one
    // 72 / resolution points; a name no unit is registered under leaves the
    // rulers as they are, as the platform's rulers do.
    void setUnit(const std::string& unitName, int resolution);
    // Sets both rulers to the registered unit of that name.
    void updateRulers(const std::string& unitName);
    const RulerUnit& rulerUnit() const override { return ruler; }

    // --- zoom ---------------------------------------------------------------
    // The size of the scroll view's visible area the zoom fits into.
    void setClipSize(const platform::Size& size) override { clip = size; }
    // Frame width over bounds width.
    double zoomFactor() const override;
    // Scales the frame, keeping the bounds.
    void zoom(double factor);
    void zoomIn() { zoom(2); }
    void zoomOut() { zoom(0.5); }
    // The whole page in the visible area (zoom 1 without one).
    void zoomAll() override;

    // --- mouse ----------------------------------------------------------------
    // The handle square around a corner at that zoom.
    static platform::Rect handleRect(const platform::Point& corner, double zoom);
    // x ≤ px ≤ x + width and y ≤ py ≤ y + height.
    static bool inRect(const platform::Rect& rectangle, const platform::Point& point);
    // The cursor for the point (frame pixels): a corner's, the move cursor
    // inside the selection, else the crosshair.
    void mouseMoved(const platform::Point& point) override;
    void mouseExited() override { cursor = Cursor::Arrow; }
    Cursor currentCursor() const override { return cursor; }
    // A click at `point` followed by `events` up to the first Up: resizes by
    // a corner, moves the selection, or draws a new one; a click without a
    // drag selects the whole page.
    void mouseDown(const platform::Point& point, const std::vector<MouseEvent>& events);
    // The same gesture event by event, as a screen delivers it.
    void mousePressed(const platform::Point& point) override;
    void mouseDragged(const platform::Point& point) override;
    // While a drag rests outside the visible area: applies it again.
    void mousePeriodic();
    void mouseReleased() override;

    // --- drawing --------------------------------------------------------------
    // The view as drawn: the page, the overlay in the selection, the shade
    // outside it, the frame band and the four handles; RGBA of the frame's
    // size, empty when it has no size.
    Image render() const;

private:
    struct Hit {
        int corner;  // 0 … 3 a handle in table order, 4 inside, 5 elsewhere
        platform::Point anchor;
    };
    // The gesture from a press to its release.
    struct Gesture {
        Hit hit;
        bool move;
        bool plainClick;
        platform::Point offset;
        std::optional<platform::Point> outside;  // a drag beyond the visible area
    };

    Hit hitTest(const platform::Point& inBounds) const;
    platform::Point toBounds(const platform::Point& inFrame) const;
    void propose(const platform::Rect& rectangle);
    // Applies a drag point (bounds coordinates) in the mode of the click.
    void applyDrag(const platform::Point& point, bool move, const platform::Point& anchor,
                   const platform::Point& offset);

    Image* image = nullptr;
    Image* image2 = nullptr;
    platform::Size boundsSize{0, 0};
    platform::Size clip{0, 0};
    platform::Rect selected{0, 0, 1, 1};
    PreviewSelectionDelegate* selectionDelegate = nullptr;
    std::map<std::string, RulerUnit> rulerUnits;
    RulerUnit ruler;
    Cursor cursor = Cursor::Arrow;
    std::optional<Gesture> gesture;
    mutable std::shared_ptr<const platform::RgbaPixels> pageShown, overlayShown;
};

#endif
