// The widget of a selection view (SelectionView.hpp): the page scaled to the
// view's frame, the overlay in the selection, the shade outside it, the frame
// band and the four handles, and ruler marks in the rulers' unit along the
// page's top and left edges. Shapes are drawn by Qt at the screen's own
// resolution, so they stay sharp at any scale factor.
//
// The person's mouse goes to the model as it comes (press, drags, release;
// moves choose the cursor); the widget shows what the model made of it.
//
// Threads: main thread only.

#ifndef ONDREL_PLATFORM_UI_QT_PREVIEW_WIDGET_HPP
#define ONDREL_PLATFORM_UI_QT_PREVIEW_WIDGET_HPP

#include "platform/ui/SelectionView.hpp"

#include <QImage>
#include <QWidget>

#include <memory>

namespace platform {

class PreviewWidget : public QWidget
{
public:
    PreviewWidget(const std::shared_ptr<SelectionView>& view, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The image of the model's pixels, made again when they changed.
    struct Shown {
        std::shared_ptr<const RgbaPixels> pixels;
        QImage image;
        const QImage& of(std::shared_ptr<const RgbaPixels> current);
    };

    void showCursor(const SelectionView& view);
    void drawRulerMarks(QPainter& painter, const SelectionView& view) const;

    std::weak_ptr<SelectionView> model;
    Shown page, overlay;
    bool pressed = false;
};

}  // namespace platform

#endif
