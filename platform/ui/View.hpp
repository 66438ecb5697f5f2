// Views and controls: the base of the headless model of the interface.
//
// Nothing is drawn. A view has a frame in its superview's coordinates
// (points, origin at the lower left), can be hidden, carries a tag and holds
// subviews; a control adds enabled, a font and an action.
//
// Threads: values (frame, hidden, tag, enabled, font, and every control's
// value and texts) may be read and written from any thread: each object keeps
// its values under its own lock and hands strings out by copy, so workers read
// the settings while the user changes them. Structure (subviews, menu items,
// table columns, tab items, windows on screen, dialogs) is changed on the main
// thread only; elsewhere that breaks a contract and aborts. Actions run on the
// main thread, with no lock held.
//
// Ownership: objects are made with std::make_shared; a superview holds its
// subviews, a subview knows its superview and window weakly.

#ifndef ONDREL_PLATFORM_UI_VIEW_HPP
#define ONDREL_PLATFORM_UI_VIEW_HPP

#include "platform/ui/Geometry.hpp"
#include "platform/ui/TextMetrics.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class Window;

// The states of checkboxes, radio buttons and checked menu items.
constexpr int kStateOff = 0;
constexpr int kStateOn = 1;
constexpr int kStateMixed = -1;

// A field read and a field written under its owner's lock: the values of
// interface objects are read and written from any thread.
template <class T>
T copyUnder(std::mutex& lock, const T& field)
{
    std::lock_guard guard(lock);
    return field;
}

template <class T, class V>
void assignUnder(std::mutex& lock, T& field, V&& value)
{
    std::lock_guard guard(lock);
    field = std::forward<V>(value);
}

// Change notices: a presenter that shows the model on a screen hears of each
// change of an object's values or structure, on the thread that made it and
// with no lock of the object held, and redraws on its own thread. One
// observer at a time; null ends the notices.
using ChangeObserver = void (*)(const void* object);
void setChangeObserver(ChangeObserver observer);
void noteChange(const void* object);

// Notes a change of `object` when it goes out of scope: after the locks a
// function takes later are released.
struct ChangeNotice {
    const void* object;
    ~ChangeNotice() { noteChange(object); }
};

// assignUnder(), then a change notice for `object`.
template <class T, class V>
void assignNoting(const void* object, std::mutex& lock, T& field, V&& value)
{
    assignUnder(lock, field, std::forward<V>(value));
    noteChange(object);
}

// Aborts unless called on the main thread; `what` names the change.
void requireMainThread(const char* what);

class View : public std::enable_shared_from_this<View>
{
public:
    View() = default;
    explicit View(const Rect& frame) : frameRect(frame) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const { return copyUnder(lock, frameRect); }
    void setFrame(const Rect& frame) { assignNoting(this, lock, frameRect, frame); }
    void setFrameOrigin(const Point& origin);
    void setFrameSize(const Size& size);
    bool isHidden() const { return copyUnder(lock, hidden); }
    void setHidden(bool value) { assignNoting(this, lock, hidden, value); }
    int tag() const { return copyUnder(lock, tagValue); }
    void setTag(int value) { assignNoting(this, lock, tagValue, value); }

    // Resizes the view to its content, as the platform's size-to-fit does;
    // the origin stays. A plain view has no content and keeps its size.
    virtual void sizeToFit() {}
    // Redraws at once: a presenter hears of it as of a change; the headless
    // model has nothing to draw.
    void display() { noteChange(this); }

    // Structure: main thread.
    void addSubview(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    std::vector<std::shared_ptr<View>> subviews() const { return copyUnder(lock, children); }
    std::shared_ptr<View> superview() const;
    // This view or the first descendant (depth first) with the tag; null when none.
    std::shared_ptr<View> viewWithTag(int tag);
    // The window whose content holds this view; null when none.
    std::shared_ptr<Window> window() const;

protected:
    mutable std::mutex lock;  // guards the values of this object and its subclass

private:
    friend class Window;

    Rect frameRect;
    bool hidden = false;
    int tagValue = 0;
    std::vector<std::shared_ptr<View>> children;
    std::weak_ptr<View> parent;
    std::weak_ptr<Window> contentOf;  // set on a window's content view
};

class Control : public View
{
public:
    using Action = std::function<void(Control& sender)>;

    using View::View;

    bool isEnabled() const { return copyUnder(lock, enabled); }
    void setEnabled(bool value) { assignNoting(this, lock, enabled, value); }
    FontSpec font() const { return copyUnder(lock, fontSpec); }
    void setFont(const FontSpec& font) { assignNoting(this, lock, fontSpec, font); }

    void setAction(Action value) { assignNoting(this, lock, action, std::move(value)); }
    // Sends the action (main thread); nothing when none is set.
    void sendAction();

protected:
    // The size of `text` in this control's font under the installed metrics.
    Size measure(const std::string& text) const;

private:
    bool enabled = true;
    FontSpec fontSpec = FontSpec::system(13);
    Action action;
};

}  // namespace platform

#endif
