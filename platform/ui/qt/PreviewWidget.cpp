// A selection view drawn by Qt and driven by the person's mouse.

#include "platform/ui/qt/PreviewWidget.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace platform {

namespace {

// The shade over the page outside the selection; the colour of the frame
// band and the handles.
const QColor kShade = QColor::fromRgbF(0, 0, 0, 0.6f);
const QColor kBand = QColor::fromRgbF(0, 0.2f, 0.8f, 0.6f);

// Ruler marks: at least this many pixels apart, numbered when there is room
// for a number, on a light strip this wide.
constexpr double kMarkSpacing = 6;
constexpr double kNumberSpacing = 34;
constexpr double kStrip = 14;

// The smallest of 1, 2, 5, 10, 20, 50, ... units that keeps marks `spacing`
// pixels apart at `pixelsPerUnit`.
double stepFor(double pixelsPerUnit, double spacing)
{
    // Tries 1, 2, 5, then 10, 20, 50 and so on. At 1 pixel per unit, a spacing of 6 gives 10 and a
    // spacing of 34 gives 50. `pixelsPerUnit` must be positive, or the loop never ends. Steps do
    // not go below one unit.
    double decade = 1;
    for (;;) {
        for (const double factor : {1.0, 2.0, 5.0})
            if (factor * decade * pixelsPerUnit >= spacing)
                return factor * decade;
        decade *= 10;
    }
}

}  // namespace

// Rebuilds the image only when the pointer differs from the last one, so repaints with the same
// pixels cost nothing. A null pointer gives a null image, which paintEvent() skips.
const QImage& PreviewWidget::Shown::of(std::shared_ptr<const RgbaPixels> current)
{
    if (current != pixels) {
        // The QImage made next uses these bytes without copying them, so this reference must be
        // held as long as the image is.
        pixels = std::move(current);
        image = pixels ? QImage(pixels->bytes.data(), pixels->width, pixels->height, pixels->width * 4,
                                QImage::Format_RGBA8888)
                       : QImage();
    }
    return image;
}

PreviewWidget::PreviewWidget(const std::shared_ptr<SelectionView>& view, QWidget* parent)
    : QWidget(parent), model(view)
{
    setMouseTracking(true);  // moves without a button choose the cursor
}

void PreviewWidget::paintEvent(QPaintEvent*)
{
    const auto view = model.lock();
    if (!view)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double z = view->zoomFactor();
    const Size b = view->bounds();
    // The view's coordinates are scaled by the zoom alone, with no offset: the page starts at the
    // widget's top left corner.
    const QRectF pageRect(0, 0, b.width * z, b.height * z);
    const Rect s = view->selection();
    const QRectF selection(s.x * z, s.y * z, s.width * z, s.height * z);

    if (const QImage& image = page.of(view->pagePixels()); !image.isNull())
        painter.drawImage(pageRect, image);
    if (const QImage& image = overlay.of(view->overlayPixels()); !image.isNull())
        painter.drawImage(selection, image);

    QPainterPath shade;
    // With the odd-even rule, an area covered by both rectangles is left unfilled, so the shade
    // covers the page and leaves a hole at the selection.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(pageRect);
    shade.addRect(selection);
    painter.fillPath(shade, kShade);

    // The band and the handles keep their size on screen at every zoom.
    const double d = SelectionView::kBandWidth * 0.5;
    QPainterPath band;
    band.setFillRule(Qt::OddEvenFill);
    // The outer rectangle lies `d` outside the selection's edge and the inner one `d` inside. The
    // odd-even fill keeps the ring between them, kBandWidth wide and centred on the edge.
    band.addRect(selection.adjusted(-d, -d, d, d));
    band.addRect(selection.adjusted(d, d, -d, -d));
    painter.fillPath(band, kBand);
    const double h = SelectionView::kHandleSize;
    for (const QPointF& corner : {selection.topLeft(), selection.bottomLeft(), selection.bottomRight(), selection.topRight()})
        painter.fillRect(QRectF(corner.x() - h / 2, corner.y() - h / 2, h, h), kBand);

    // Drawn last so that the ruler stays readable over the shade and the band.
    drawRulerMarks(painter, *view);
}

void PreviewWidget::drawRulerMarks(QPainter& painter, const SelectionView& view) const
{
    const RulerUnit& unit = view.rulerUnit();
    const double pixelsPerUnit = unit.pointsPerUnit * view.zoomFactor();
    // Written as a negation so that NaN is caught too; zero, negative or NaN would keep stepFor()
    // looping forever.
    if (!(pixelsPerUnit > 0))
        return;
    const double step = stepFor(pixelsPerUnit, kMarkSpacing);
    const double numberStep = stepFor(pixelsPerUnit, kNumberSpacing);
    const double width = view.bounds().width * view.zoomFactor();
    const double height = view.bounds().height * view.zoomFactor();

    painter.fillRect(QRectF(0, 0, width, kStrip), QColor(255, 255, 255, 190));
    // Starts below the top strip: the white is translucent, and painting the shared corner twice
    // would make it brighter.
    painter.fillRect(QRectF(0, kStrip, kStrip, height - kStrip), QColor(255, 255, 255, 190));
    QFont small = font();
    small.setPixelSize(8);
    painter.setFont(small);
    // A pen of width 0 is cosmetic in Qt: one pixel wide under any transform.
    painter.setPen(QPen(Qt::black, 0));
    for (const bool across : {true, false}) {
        const double length = across ? width : height;
        for (int i = 0;; ++i) {
            // Multiplied from the index rather than summed, so rounding errors do not build up
            // along the ruler.
            const double value = i * step;
            const double at = value * pixelsPerUnit;
            if (at > length)
                break;
            const double ratio = value / numberStep;
            // A mark is numbered when it falls on a whole multiple of `numberStep`: with steps of
            // 10 and 50, the marks at 0, 50 and 100 are. The tolerance absorbs rounding in the
            // division.
            const bool numbered = std::abs(ratio - std::round(ratio)) < 1e-9;
            const double mark = numbered ? kStrip : kStrip / 3;
            if (across)
                painter.drawLine(QPointF(at, 0), QPointF(at, mark));
            else
                painter.drawLine(QPointF(0, at), QPointF(mark, at));
            // Zero gets a long mark but no number, which leaves the corner free for the unit's
            // abbreviation drawn after the loops.
            if (numbered && i > 0) {
                const QString number = QString::number(value, 'g', 6);
                if (across)
                    painter.drawText(QPointF(at + 2, kStrip - 4), number);
                else
                    painter.drawText(QPointF(2, at - 2), number);
            }
        }
    }
    painter.drawText(QPointF(2, kStrip - 4), QString::fromStdString(unit.abbreviation));
}

void PreviewWidget::showCursor(const SelectionView& view)
{
    // Indexed by the cursor's enum value without a range check, so the order must follow
    // SelectionView's Cursor and a new cursor there needs an entry here.
    static constexpr std::array<Qt::CursorShape, 4> kShapes = {
        Qt::ArrowCursor,     // Cursor::Arrow
        Qt::CrossCursor,     // Cursor::Crosshair
        Qt::SizeBDiagCursor, // Cursor::ResizeSlash: bottom left to top right
        Qt::SizeFDiagCursor, // Cursor::ResizeBackslash: top left to bottom right
    };
    setCursor(kShapes[std::size_t(view.currentCursor())]);
}

void PreviewWidget::mousePressEvent(QMouseEvent* event)
{
    const auto view = model.lock();
    if (!view || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Remembers that the left button went down here; moves count as drags until its release. Other
    // buttons are left to QWidget and do not touch this flag.
    pressed = true;
    const QPointF at = event->position();
    view->mousePressed({at.x(), at.y()});
    update();
}

void PreviewWidget::mouseMoveEvent(QMouseEvent* event)
{
    const auto view = model.lock();
    if (!view)
        return;
    const QPointF at = event->position();
    // During a drag the cursor is left as it was, so it does not flicker as the pointer crosses
    // handles.
    if (pressed) {
        view->mouseDragged({at.x(), at.y()});
    } else {
        view->mouseMoved({at.x(), at.y()});
        showCursor(*view);
    }
    update();
}

void PreviewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const auto view = model.lock();
    // A left release without a press seen here is passed on, so the view does not get an unmatched
    // mouseReleased().
    if (!view || event->button() != Qt::LeftButton || !pressed)
        return QWidget::mouseReleaseEvent(event);
    pressed = false;
    view->mouseReleased();
    const QPointF at = event->position();
    // The drag did not update the cursor, and the pointer may now lie over something else.
    // Reporting a plain move at the release point chooses the cursor again without waiting for the
    // next movement.
    view->mouseMoved({at.x(), at.y()});
    showCursor(*view);
    update();
}

void PreviewWidget::leaveEvent(QEvent* event)
{
    // The widget's cursor shows only over it: the next move sets it again.
    if (const auto view = model.lock())
        view->mouseExited();
    QWidget::leaveEvent(event);
}

}  // namespace platform
