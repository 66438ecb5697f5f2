// The window side of drawing surfaces: the window surface's construction and
// destruction, its window shared with sub-clips, and the window operations.
//
// Only the surface that made a window destroys it, once, when that surface
// is destroyed; its sub-clips and temporaries never do. Closing the window
// empties the pixel memory everything cut from it shares, so a sub-clip that
// outlives it finds no rows to draw into and no window to forward to. The
// operations below reach the window only through liveWindow(), so each of
// them does nothing once the window is closed, as on an off-screen surface.

#include "drawing/Vectorial.hpp"

#include "drawing/Compositing.hpp"
#include "drawing/LuaHandler.hpp"
#include "platform/renderer/Renderer.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

// ---- the shared window -------------------------------------------------------------

SurfaceWindow::SurfaceWindow(Renderer* window, std::unique_ptr<LuaHandler> eventHandler)
    : renderer(window), handler(std::move(eventHandler)),
      pixels(std::make_shared<SurfacePixels>(window->pixels, unsigned(window->width), unsigned(window->height),
                                             window->width * 4))
{
    renderer->handler = handler.get();
}

SurfaceWindow::~SurfaceWindow()
{
    close();
}

void SurfaceWindow::close()
{
    if (!renderer)
        return;
    Renderer* closing = std::exchange(renderer, nullptr);
    closing->handler = nullptr;
    closing->destroy();
    // The handler may be the caller (a script that deletes its window from
    // its own event function): it touches nothing of itself after the call.
    handler.reset();
    pixels->release();
}

void SurfaceWindow::reattach()
{
    pixels->data = renderer->pixels;
    pixels->width = unsigned(renderer->width);
    pixels->height = unsigned(renderer->height);
    pixels->stride = renderer->width * 4;
}

// ---- the window surface --------------------------------------------------------------

Vectorial::Vectorial(lua_State* L, LuaWrapper::LuaFunction eventFunction, int x, int y, int w, int h,
                     bool decoration)
    : luaState(L), ownsWindow(true), compOp(kCompOpSrcOver)
{
    Renderer* root = parent_renderer.load();
    if (!root)
        throw std::runtime_error("no window system");
    Renderer* made = root->createWindow(x, y, w, h, decoration);
    try {
        lua_State* state = eventFunction.state();
        window = std::make_shared<SurfaceWindow>(made,
                                                 std::make_unique<LuaHandler>(made, std::move(eventFunction), state));
    } catch (...) {
        made->destroy();
        throw;
    }
    pixels = window->pixels;
    pixelWidth = pixels->width;
    pixelHeight = pixels->height;
    surfaceBox = clipBox = {0, 0, int(pixelWidth) - 1, int(pixelHeight) - 1};
    baseTransform.sx = baseTransform.sy = made->scale;
    userTransform = baseTransform;
}

Vectorial::~Vectorial()
{
    if (ownsWindow && window)
        window->close();
}

Renderer* Vectorial::liveWindow() const
{
    return window ? window->renderer : nullptr;
}

// ---- window operations ---------------------------------------------------------------

void Vectorial::resize(int w, int h)
{
    Renderer* open = liveWindow();
    if (!open)
        return;
    open->resize(w, h);
    window->reattach();
    // The rows become the whole window at the new size, in single precision
    // as the window's scale is, and the clip is brought inside the new box.
    const float s = open->scale;
    const float wide = float(w) * s, high = float(h) * s;
    originX = originY = 0;
    // Limited to the buffer the window made, should it round its size
    // otherwise.
    pixelWidth = unsigned(std::clamp(wide, 0.0f, float(pixels->width)));
    pixelHeight = unsigned(std::clamp(high, 0.0f, float(pixels->height)));
    surfaceBox.x2 = int(std::clamp(wide - 1, -1.0f, float(pixels->width) - 1));
    surfaceBox.y2 = int(std::clamp(high - 1, -1.0f, float(pixels->height) - 1));
    clipBox.x1 = std::max(clipBox.x1, surfaceBox.x1);
    clipBox.y1 = std::max(clipBox.y1, surfaceBox.y1);
    clipBox.x2 = std::min(clipBox.x2, surfaceBox.x2);
    clipBox.y2 = std::min(clipBox.y2, surfaceBox.y2);
}

void Vectorial::update(int x, int y, int w, int h)
{
    Renderer* open = liveWindow();
    if (!open)
        return;
    // In 64 bits: a script's sizes may sum past int.
    int64_t left = x, top = y, wide = w, high = h;
    if (left < 0) {
        wide += left;
        left = 0;
    }
    if (top < 0) {
        high += top;
        top = 0;
    }
    wide = std::min<int64_t>(wide, open->width - left);
    high = std::min<int64_t>(high, open->height - top);
    if (wide > 0 && high > 0)
        open->update(int(left), int(top), int(wide), int(high));
}

void Vectorial::move(int x, int y)
{
    if (Renderer* open = liveWindow())
        open->move(x, y);
}

void Vectorial::resizeWindow(int w, int h)
{
    if (Renderer* open = liveWindow())
        open->resizeWindow(w, h);
}

void Vectorial::resizeMinMax(int minW, int minH, int maxW, int maxH)
{
    if (Renderer* open = liveWindow())
        open->resizeMinMax(minW, minH, maxW, maxH);
}

void Vectorial::setInputPos(int x, int y, int w, int h)
{
    if (Renderer* open = liveWindow())
        open->setInputPos(x, y, w, h);
}

void Vectorial::setDecoration(bool on)
{
    if (Renderer* open = liveWindow())
        open->setDecoration(on);
}

void Vectorial::setFloating(bool on)
{
    if (Renderer* open = liveWindow())
        open->setFloating(on);
}

void Vectorial::setHidden(bool on)
{
    if (Renderer* open = liveWindow())
        open->setHidden(on);
}

void Vectorial::grabPointer(bool on)
{
    if (Renderer* open = liveWindow())
        open->grabPointer(on);
}

void Vectorial::setTitle(const std::string& title)
{
    if (Renderer* open = liveWindow())
        open->setTitle(title.c_str());
}

bool Vectorial::writeClip(const std::string& text)
{
    Renderer* open = liveWindow();
    return open && open->writeClip(text);
}

std::string Vectorial::readClip()
{
    Renderer* open = liveWindow();
    return open ? open->readClip() : std::string();
}

void Vectorial::sync()
{
    if (Renderer* open = liveWindow())
        open->sync();
}
