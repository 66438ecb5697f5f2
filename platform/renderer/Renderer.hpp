// The window system of the script module: a root renderer that runs the
// event loop, keeps timers and callbacks and makes windows; the windows it
// makes; and the handler through which a window reports its events.
//
// The script module reaches the root through parent_renderer, which stays
// null unless a host installs one (the application installs none; the
// standalone interpreter installs the off-screen stand-in). The host keeps the
// root alive while any Lua state that used it is open.
//
// A window is a Renderer too: its pixel buffer is `height` rows of `width`
// RGBA pixels (4 bytes each, red first), top row first, with no padding, and
// `scale` buffer pixels make one window unit. Its owner sets `handler` right
// after making it; the renderer calls that handler from the event loop of
// the thread that made the window, never from another thread.
//
// Timers and callbacks hand the renderer a function and an opaque data
// pointer that the renderer does not own. A timer's function returns 0 to end
// it (the renderer then forgets it and never passes that data again) and
// anything else to stay; removeTimer() and removeCallback() end a
// registration without calling it. What a timer's or callback's function or a
// handler throws (std::exception) the renderer catches, reports on standard
// error and goes on.
//
// The root and its windows share this one interface; the base versions of the
// operations do nothing and answer null, 0, false or "", so a root overrides
// the root's operations and a window the window's.

#ifndef ONDREL_PLATFORM_RENDERER_RENDERER_HPP
#define ONDREL_PLATFORM_RENDERER_RENDERER_HPP

#include <atomic>
#include <cstdint>
#include <string>

class Renderer;

// One pointer or key event of a window.
struct Event {
    enum Type : int32_t { PointerMove = 1, ButtonPress = 2, ButtonRelease = 3, KeyPress = 4, KeyRelease = 5 };
    // Bits of `flags`: pointer events mean touch and pen, key events
    // auto-repeat and a dead key.
    static constexpr uint8_t kTouchOrRepeat = 1;
    static constexpr uint8_t kPenOrDeadKey = 2;
    // Bits of `modifiers`, valid for every type.
    static constexpr uint8_t kShift = 1;
    static constexpr uint8_t kControl = 2;
    static constexpr uint8_t kAlt = 4;

    int32_t type = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t button = 0;
    uint8_t flags = 0;
    union {
        float pressure;   // pointer events
        int32_t keycode;  // key events
    };
    char text[4] = {};  // a key's text in UTF-8, ended by a zero byte when shorter than 4
    uint8_t modifiers = 0;

    Event() : keycode(0) {}
};

// What a window reports. The base versions do nothing.
class EventHandler
{
public:
    constexpr EventHandler() = default;
    virtual ~EventHandler() = default;
    virtual void event(Renderer* window, const Event& event);
    virtual void resized(Renderer* window, int x, int y, unsigned width, unsigned height, bool force);
    virtual void shouldClose(Renderer* window);
    virtual void idle(Renderer* window, double seconds);
    virtual void oom(Renderer* window);
};

class Renderer
{
public:
    // Returns 0 to end the timer, anything else to keep it.
    using TimerFunction = int (*)(void* data);
    using CallbackFunction = void (*)(int id, void* data);

    virtual ~Renderer() = default;

    // The root's operations. A new window of width × height units at (x, y);
    // throws std::invalid_argument for a size it cannot make (the base: for
    // any size).
    virtual Renderer* createWindow(int x, int y, int width, int height, bool decoration);
    // Serves events, timers and callbacks until quit(); returns its code.
    virtual int run();
    // Serves them for `seconds`, or until quit().
    virtual void runLoop(double seconds);
    virtual void quit(int code);

    // A window's operations. destroy() closes the window and frees it.
    virtual void destroy();
    virtual void move(int x, int y);
    // New size in units; the buffer, `width` and `height` change with it.
    virtual void resize(int width, int height);
    virtual void resizeMinMax(int minWidth, int minHeight, int maxWidth, int maxHeight);
    virtual void resizeWindow(int width, int height);
    virtual void setInputPos(int x, int y, int width, int height);
    virtual void setTitle(const char* title);
    virtual void setHidden(bool hidden);
    virtual void setDecoration(bool decoration);
    virtual void setFloating(bool floating);
    virtual void grabPointer(bool grab);

    // The root's: the timer calls `function` every `seconds` on the calling
    // thread's event loop until it returns 0.
    virtual void addTimer(TimerFunction function, void* data, double seconds);
    // Registers `function` under `id`; throws std::invalid_argument when the
    // id is taken.
    virtual void addCallback(int id, CallbackFunction function, void* data);
    // The data of the callback `id`, which is no longer called; null when
    // there is none.
    virtual void* removeCallback(int id);

    // The clipboard, and the window's screen updates (pixels of the buffer).
    virtual bool writeClip(const std::string& text);
    virtual std::string readClip();
    virtual void update(int x, int y, int width, int height);
    virtual void sync();

    // Ends the timer with this data without calling it; false when none has it.
    virtual bool removeTimer(void* data);

    // A window's buffer and handler, as described above.
    int width = 0;
    int height = 0;
    float scale = 1;
    uint8_t* pixels = nullptr;
    EventHandler* handler = nullptr;
};

// The root renderer of the process; null while no host installed one.
extern std::atomic<Renderer*> parent_renderer;

#endif
