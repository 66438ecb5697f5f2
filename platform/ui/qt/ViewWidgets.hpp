// The widgets that show views and controls of the interface model.
//
// Each view gets one widget, made for its kind (a checkbox for a checkbox
// button, a combo box for a pop-up, a tab widget for a tab view, ...) and
// placed at the view's frame: points are pixels, and the model's lower-left
// origin is flipped into Qt's upper-left one. refresh() copies the model's
// values into the widget; what the person does in the widget goes back as
// the model's own user actions (performClick, typeText, pick, slideTo, ...),
// which run the control's action. The model stays the one source of truth:
// a widget shows what the model holds after the action, not what Qt itself
// made of the input.
//
// Threads: main thread only.

#ifndef ONDREL_PLATFORM_UI_QT_VIEW_WIDGETS_HPP
#define ONDREL_PLATFORM_UI_QT_VIEW_WIDGETS_HPP

#include "platform/ui/View.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>

class QFont;

namespace platform {

// The Qt font of a model font: the family (the platform's interface font for
// the system font), the size in pixels, one pixel a point, as the model
// measures.
QFont qtFont(const FontSpec& font);

class ViewWidget
{
public:
    // Makes the widget for `view` as a child of `parent`. For a tab view,
    // the pages of its items are made empty: pageOf() gives the widget that
    // holds an item's view.
    ViewWidget(const std::shared_ptr<View>& view, QWidget* parent);
    ~ViewWidget();
    ViewWidget(const ViewWidget&) = delete;
    ViewWidget& operator=(const ViewWidget&) = delete;

    QWidget* widget() const { return shown; }
    std::shared_ptr<View> view() const { return model.lock(); }

    // Copies the model's frame (within a parent `parentHeight` high), hidden
    // and enabled states and values into the widget.
    void refresh(double parentHeight);
    // The page widget of the tab view's item `index`; null for other views.
    QWidget* pageOf(int index) const;

    // The pass of the presenter that last found the view in its window.
    unsigned seen = 0;

    // What a kind of view adds (ViewWidgets.cpp).
    struct Kind;

private:

    std::weak_ptr<View> model;
    QPointer<QWidget> shown;  // null once Qt has deleted it with its parent
    std::unique_ptr<Kind> kind;
};

}  // namespace platform

#endif
