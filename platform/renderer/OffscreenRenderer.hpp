// The off-screen renderer: a window system without a screen, for hosts that
// want script windows, timers and callbacks where no display exists (the
// standalone interpreter, tests).
//
// Windows are RGBA buffers in memory at the scale the owner sets (1 unless
// set). Timers run on the run loop of the thread that adds them, in its
// default mode, so they fire only while that thread runs its loop: through
// run() or runLoop(), or a run of its own (on the fake clock in tests). A
// callback is called when the owner fires its id, and a window's handler when
// the owner sends the window an event; both are delivered through the run
// loop of the thread that registered the callback or made the window, so
// they reach a Lua state only on its own thread and only while it runs the
// loop. The clipboard is a string in memory; "update" and "sync" are only
// recorded.
//
// run() serves the calling thread's loop until quit() or until that thread
// has no timer left (nothing else could wake a screenless loop), and returns
// the code given to quit() (0 otherwise). quit() ends the innermost run() or
// runLoop() of the calling thread; outside them it does nothing.
//
// Threads: the root's operations, fireCallback() and the windows' send
// functions are safe from any thread. A window's own operations and its
// recorded state belong to the thread that made it. The renderer must outlive
// the Lua states that used it; when destroyed it ends its timers and frees
// its windows without calling anything.

#ifndef ONDREL_PLATFORM_RENDERER_OFFSCREEN_RENDERER_HPP
#define ONDREL_PLATFORM_RENDERER_OFFSCREEN_RENDERER_HPP

#include "platform/renderer/Renderer.hpp"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class RunLoop;
class OffscreenWindow;

namespace detail {
struct OffscreenShared;
}

// The widest and tallest window buffer in pixels: a side that common
// graphics hardware still takes as one texture, and at most 1 GiB of pixels.
constexpr int kMaxWindowSide = 16384;

class OffscreenRenderer : public Renderer
{
public:
    explicit OffscreenRenderer(float windowScale = 1);
    ~OffscreenRenderer() override;
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    // The scale of the windows made from now on; throws std::invalid_argument
    // unless it is finite and above 0.
    void setWindowScale(float scale);

    Renderer* createWindow(int x, int y, int width, int height, bool decoration) override;
    int run() override;
    void runLoop(double seconds) override;
    void quit(int code) override;
    void addTimer(TimerFunction function, void* data, double seconds) override;
    bool removeTimer(void* data) override;
    void addCallback(int id, CallbackFunction function, void* data) override;
    void* removeCallback(int id) override;
    bool writeClip(const std::string& text) override;
    std::string readClip() override;

    // The owner's side. Calls the callback `id` when the loop of the thread
    // that registered it next runs; false when no callback has the id now.
    bool fireCallback(int id);
    // The open windows, oldest first, and how many were destroyed.
    std::vector<OffscreenWindow*> windows() const;
    int destroyedWindows() const;
    // The timers and callbacks registered now.
    size_t timerCount() const;
    size_t callbackCount() const;

private:
    std::shared_ptr<detail::OffscreenShared> shared;
};

// What a window's operations recorded, in units except `updates` (pixels).
struct WindowState {
    struct Rect {
        int x, y, width, height;
        bool operator==(const Rect&) const = default;
    };
    Rect frame;             // position and size in units
    bool decoration = false;
    Rect limits{0, 0, 0, 0};  // resizeMinMax: min width, min height, max width, max height
    Rect windowSize{0, 0, 0, 0};  // the last resizeWindow, in width and height
    Rect inputPos{0, 0, 0, 0};
    std::string title;
    bool hidden = false;
    bool floating = false;
    bool pointerGrabbed = false;
    std::vector<Rect> updates;
    int syncs = 0;
};

class OffscreenWindow : public Renderer
{
public:
    ~OffscreenWindow() override;
    OffscreenWindow(const OffscreenWindow&) = delete;
    OffscreenWindow& operator=(const OffscreenWindow&) = delete;

    void destroy() override;
    void move(int x, int y) override;
    // Throws std::invalid_argument for a size the window cannot take; the
    // part of the old pixels that still fits is kept, new pixels are 0.
    void resize(int width, int height) override;
    void resizeMinMax(int minWidth, int minHeight, int maxWidth, int maxHeight) override;
    void resizeWindow(int width, int height) override;
    void setInputPos(int x, int y, int width, int height) override;
    void setTitle(const char* title) override;
    void setHidden(bool hidden) override;
    void setDecoration(bool decoration) override;
    void setFloating(bool floating) override;
    void grabPointer(bool grab) override;
    bool writeClip(const std::string& text) override;
    std::string readClip() override;
    void update(int x, int y, int width, int height) override;
    void sync() override;

    const WindowState& state() const { return recorded; }

    // The owner's side: events for the handler, delivered as described above
    // (dropped when the window is destroyed first). A user's resize only
    // reports the new size; the window's owner answers with resize().
    void sendEvent(const Event& event);
    void sendResize(int x, int y, unsigned width, unsigned height, bool force);
    void sendClose();

private:
    friend class OffscreenRenderer;
    OffscreenWindow(std::shared_ptr<detail::OffscreenShared> shared, int x, int y, int width, int height,
                    bool decoration);
    // Sets the buffer to width × height units; throws as resize() does.
    void allocate(int unitsWide, int unitsHigh);
    template <typename Deliver>
    void post(Deliver deliver);

    std::shared_ptr<detail::OffscreenShared> shared;
    std::weak_ptr<RunLoop> home;  // the loop of the thread that made the window
    uint64_t serial = 0;          // names the window in calls posted to its loop
    std::vector<uint8_t> buffer;
    WindowState recorded;
};

}  // namespace platform

#endif
