// Windows, panels and drawers.

#include "platform/ui/Window.hpp"

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Button.hpp"

namespace platform {

// Gives windows their frame, content, closing sequence and key handling, and keeps a drawer shut
// while it has no parent. Title and frame are guarded by the window's lock, while content,
// visibility and first responder rely on the main thread instead. Ordering a window sets its own
// flag and then tells the application, which also answers which window is key. A user's close
// passes through the handler and then joins the unconditional path: notification first, then off
// screen.
Window::Window(const Rect& frame, std::string title) : titleText(std::move(title)), frameRect(frame) {}

void Window::setFrameOrigin(const Point& origin)
{
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    frameRect.x = origin.x;
    frameRect.y = origin.y;
}

void Window::center()
{
    const ChangeNotice notice{this};
    const Rect screen = Screen::visibleFrame();
    std::lock_guard guard(lock);
    // Half the spare room goes on each side: a 480 × 360 window on the 1440 × 878 visible part
    // lands at x 480, y 259.
    frameRect.x = screen.x + (screen.width - frameRect.width) / 2;
    frameRect.y = screen.y + (screen.height - frameRect.height) / 2;
}

std::shared_ptr<View> Window::contentView() const
{
    return content;
}

void Window::setContentView(const std::shared_ptr<View>& view)
{
    const ChangeNotice notice{this};
    requireMainThread("setting a window's content");
    // The old content loses its link to this window first; otherwise View::window() would still
    // answer this window for a view it no longer shows.
    if (content) {
        std::lock_guard guard(content->lock);
        content->contentOf.reset();
    }
    content = view;
    if (content) {
        // Both frame() and setFrame() take a lock themselves, so they run before the guard on the
        // content's lock, which is not recursive.
        const Rect window = frame();
        content->setFrame({0, 0, window.width, window.height});
        std::lock_guard guard(content->lock);
        content->contentOf = weak_from_this();
    }
}

void Window::makeKeyAndOrderFront()
{
    const ChangeNotice notice{this};
    requireMainThread("ordering a window front");
    visible = true;
    Application::shared().placeFront(*this, true);
}

void Window::orderFront()
{
    const ChangeNotice notice{this};
    requireMainThread("ordering a window front");
    visible = true;
    Application::shared().placeFront(*this, false);
}

void Window::orderOut()
{
    const ChangeNotice notice{this};
    requireMainThread("ordering a window out");
    visible = false;
    Application::shared().takeOff(*this);
}

bool Window::isVisible() const
{
    return visible;
}

bool Window::isKeyWindow() const
{
    return Application::shared().keyWindow().get() == this;
}

void Window::setShouldClose(ShouldClose handler)
{
    shouldClose = std::move(handler);
}

bool Window::performClose()
{
    requireMainThread("closing a window");
    // Without a handler the window closes. A refusal returns before anything is posted or changed.
    if (shouldClose && !shouldClose(*this))
        return false;
    close();
    return true;
}

void Window::close()
{
    requireMainThread("closing a window");
    // Posted while the window is still marked visible; orderOut() clears that afterwards.
    NotificationCenter::defaultCenter().post(kWindowWillCloseNotification, this);
    orderOut();
}

namespace {

// The first enabled button with `key` among the shown views from `view` down.
std::shared_ptr<Button> buttonForKey(const std::shared_ptr<View>& view, const std::string& key)
{
    // A hidden view rules out its whole subtree, so a button inside a hidden group does not react
    // even if it is not hidden itself.
    if (!view || view->isHidden())
        return nullptr;
    if (const auto button = std::dynamic_pointer_cast<Button>(view))
        if (button->isEnabled() && button->keyEquivalent() == key)
            return button;
    for (const auto& child : view->subviews())
        if (auto found = buttonForKey(child, key))
            return found;
    return nullptr;
}

}  // namespace

bool Window::performKeyEquivalent(const std::string& key)
{
    requireMainThread("pressing a key in a window");
    // An empty key is turned away here because it would equal the key equivalent of a button that
    // has an empty one.
    const auto button = key.empty() ? nullptr : buttonForKey(content, key);
    if (button)
        button->performClick();
    return button != nullptr;
}

std::shared_ptr<View> Window::firstResponder() const
{
    return editing;
}

void Window::makeFirstResponder(const std::shared_ptr<View>& view)
{
    requireMainThread("changing a window's first responder");
    editing = view;
}

void Drawer::setParentWindow(std::shared_ptr<Window> window)
{
    requireMainThread("attaching a drawer");
    // A drawer without a parent cannot be open. Attaching a new parent leaves the open state as it
    // was.
    if (!window)
        opened = false;
    parent = std::move(window);
}

void Drawer::setContentView(std::shared_ptr<View> view)
{
    requireMainThread("filling a drawer");
    content = std::move(view);
}

void Drawer::open()
{
    requireMainThread("opening a drawer");
    opened = parent != nullptr;
}

void Drawer::close()
{
    requireMainThread("closing a drawer");
    opened = false;
}

}  // namespace platform
