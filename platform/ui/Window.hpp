// Windows, panels and drawers on a virtual screen of 1440 × 900 points.
//
// A window has a title, a frame in screen coordinates (origin at the lower
// left), a content view, and a place in the application's list of windows on
// screen, whose first is the front window; one of them is the key window.
// Closing asks the window's should-close handler (the delegate's
// windowShouldClose) when the user closes it, then posts
// kWindowWillCloseNotification (object: the window) on the default
// notification centre and takes the window off screen.
//
// Threads: title and frame are values (any thread); content, order, key
// state, closing and drawers are structure (main thread). Windows are made
// with std::make_shared; the application holds windows on screen weakly, so
// their owner keeps them.

#ifndef ONDREL_PLATFORM_UI_WINDOW_HPP
#define ONDREL_PLATFORM_UI_WINDOW_HPP

#include "platform/ui/Dragging.hpp"
#include "platform/ui/View.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

constexpr const char* kWindowWillCloseNotification = "window-will-close";

// The virtual screen: its whole frame, and the part below the menu bar.
struct Screen {
    static constexpr double kWidth = 1440;
    static constexpr double kHeight = 900;
    static constexpr double kMenuBarHeight = 22;

    static Rect frame() { return {0, 0, kWidth, kHeight}; }
    static Rect visibleFrame() { return {0, 0, kWidth, kHeight - kMenuBarHeight}; }
};

class Window : public std::enable_shared_from_this<Window>
{
public:
    explicit Window(const Rect& frame = {0, 0, 480, 360}, std::string title = {});
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::string title() const { return copyUnder(lock, titleText); }
    void setTitle(std::string title) { assignNoting(this, lock, titleText, std::move(title)); }
    Rect frame() const { return copyUnder(lock, frameRect); }
    void setFrame(const Rect& frame) { assignNoting(this, lock, frameRect, frame); }
    void setFrameOrigin(const Point& origin);
    // Centres the frame on the virtual screen's visible part.
    void center();

    // Structure: main thread.
    std::shared_ptr<View> contentView() const;
    // The view fills the window: it takes the window's size, at the origin,
    // as the platform sizes a window's content view.
    void setContentView(const std::shared_ptr<View>& view);
    void makeKeyAndOrderFront();
    void orderFront();
    void orderOut();
    bool isVisible() const;
    bool isKeyWindow() const;

    using ShouldClose = std::function<bool(Window& window)>;
    void setShouldClose(ShouldClose handler);
    // The user's click in the close box: the window closes unless its
    // should-close handler refuses. Answers whether it closed.
    bool performClose();
    // Closes without asking.
    void close();

    // A key the person pressed that no view in the window took: the first
    // enabled, shown button in the window whose key equivalent it is ("\r"
    // Return, "\x1b" Escape) is clicked. Answers whether one was. Main thread.
    bool performKeyEquivalent(const std::string& key);

    // The view being edited; null when none.
    std::shared_ptr<View> firstResponder() const;
    void makeFirstResponder(const std::shared_ptr<View>& view);

    // Drags the window takes: those that carry one of these pasteboard
    // types, decided by the destination (not owned; null for none).
    void registerForDraggedTypes(std::vector<std::string> types) { draggedTypes = std::move(types); }
    const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes; }
    void setDraggingDestination(DraggingDestination* destination) { dropDestination = destination; }
    DraggingDestination* draggingDestination() const { return dropDestination; }

private:
    mutable std::mutex lock;  // guards title and frame
    std::string titleText;
    Rect frameRect;
    std::shared_ptr<View> content;
    std::shared_ptr<View> editing;
    ShouldClose shouldClose;
    bool visible = false;
    std::vector<std::string> draggedTypes;
    DraggingDestination* dropDestination = nullptr;
};

// A window that floats above others, such as the progress panel.
class Panel : public Window
{
public:
    using Window::Window;

    bool isFloatingPanel() const { return floating; }
    void setFloatingPanel(bool value) { floating = value; }

private:
    bool floating = true;
};

enum class RectEdge { MinX, MinY, MaxX, MaxY };  // MinX: the left edge

// A drawer slides out of an edge of its parent window and holds a view.
// Main thread.
class Drawer
{
public:
    Drawer(const Size& contentSize, RectEdge preferredEdge) : size(contentSize), edge(preferredEdge) {}

    Size contentSize() const { return size; }
    RectEdge preferredEdge() const { return edge; }
    void setParentWindow(std::shared_ptr<Window> window);
    std::shared_ptr<Window> parentWindow() const { return parent; }
    void setContentView(std::shared_ptr<View> view);
    std::shared_ptr<View> contentView() const { return content; }

    // Opening needs a parent window; without one it stays closed.
    void open();
    void close();
    bool isOpen() const { return opened; }

private:
    Size size;
    RectEdge edge;
    std::shared_ptr<Window> parent;
    std::shared_ptr<View> content;
    bool opened = false;
};

}  // namespace platform

#endif
