// The drawing surface of scripts (script class "Vectorial"): RGBA rows that
// paths, glyphs and images are filled and stroked into, under a colour, a
// clip rectangle, a transform, a line style, a dash pattern and a
// compositing operator.
//
// Pixels are 4 bytes R, G, B, A, straight alpha, rows top first. A surface
// draws into pixel memory (SurfacePixels) that it shares: an off-screen
// surface allocates its own, a window surface uses its window's buffer
// (SurfaceWindow), a sub-clip views a rectangle of its parent's and keeps
// that memory alive, so a script may delete the parent first. A sub-clip's
// rectangle may reach past its parent; only the part inside the parent's
// memory is ever addressed (view()), and a closed window's memory is empty.
//
// Geometry: the surface scale s turns script units into pixels (the
// window's scale for a window surface and its sub-clips while the window is
// open, 1 for an off-screen surface, the vertical scaling of the parent's
// transform for any other sub-clip). surfaceBox is where the surface may
// draw, clipBox (inside it) where it draws now, both inclusive and in the
// surface's own pixels; either may be empty (x2 < x1 or y2 < y1), and an
// empty clip draws nothing.
//
// Operations that take the Lua state read their optional script arguments
// themselves (the surface is argument 1; absent or nil counts as not given),
// raise the binding library's argument error on a wrong type and return the
// count of results they pushed. Constructors refuse sizes they cannot
// allocate with LuaWrapper::BadArgument before allocating anything. Every
// call comes from the thread of the surface's Lua state.

#ifndef ONDREL_DRAWING_VECTORIAL_HPP
#define ONDREL_DRAWING_VECTORIAL_HPP

#include "drawing/Transform.hpp"

#include "lua.h"

#include <agg_rendering_buffer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GradientTable;
class Image;
class Text;
class XImage;
class XPath;
class Renderer;
class LuaHandler;
namespace LuaWrapper {
class LuaFunction;
}

// A surface's side is at most this many pixels, so that coordinates and
// their sums stay far inside int and AGG's fixed point.
constexpr int kMaxSurfaceSide = 1 << 15;
// A surface holds at most this many pixels (1 GiB of RGBA).
constexpr int64_t kMaxSurfacePixels = int64_t(1) << 28;

// Pixel memory shared by a surface and its sub-clips: rows of `width` RGBA
// pixels, `stride` bytes apart. Memory it owns comes from the C allocator,
// so an Image can take it over.
class SurfacePixels
{
public:
    // Allocates width x height pixels filled with the byte pattern 0, 1, ...,
    // 255, 0, 1, ... (a new surface is not cleared). Throws std::bad_alloc.
    SurfacePixels(unsigned width, unsigned height);
    // Memory that belongs to someone else (a window's buffer), not freed here.
    SurfacePixels(uint8_t* data, unsigned width, unsigned height, int stride);
    ~SurfacePixels();
    SurfacePixels(const SurfacePixels&) = delete;
    SurfacePixels& operator=(const SurfacePixels&) = delete;

    // Hands owned memory over (to an Image); null for memory not owned.
    // Leaves no memory behind.
    uint8_t* release();

    uint8_t* data;
    unsigned width, height;
    int stride;
    bool owned;
};

// The window of a window surface, shared with the sub-clips cut from it. The
// surface that made it closes it when that surface is destroyed: the window
// is destroyed, its handler deleted and its pixel memory emptied, so a
// sub-clip that outlives it draws nothing and forwards nothing.
class SurfaceWindow
{
public:
    SurfaceWindow(Renderer* window, std::unique_ptr<LuaHandler> handler);
    ~SurfaceWindow();
    SurfaceWindow(const SurfaceWindow&) = delete;
    SurfaceWindow& operator=(const SurfaceWindow&) = delete;

    void close();
    // Points the pixel memory at the window's buffer and size again, after
    // the window changed them.
    void reattach();

    Renderer* renderer;  // null once closed
    std::unique_ptr<LuaHandler> handler;
    // The window's buffer, rows of its pixel width; empty once closed.
    std::shared_ptr<SurfacePixels> pixels;
};

// A pixel rectangle, both corners inclusive.
struct PixelBox {
    int x1, y1, x2, y2;
    bool empty() const { return x2 < x1 || y2 < y1; }
};

class Vectorial
{
public:
    // Off-screen: w x h pixels at scale 1 (script "newTemporary2").
    Vectorial(lua_State* L, int w, int h);
    // Sub-clip: the rectangle (x, y, w, h) of `parent`, in the parent's
    // units (its scale applies, its translation and rotation do not), with a
    // copy of the parent's drawing state but no dashes (script "newSubClip").
    Vectorial(lua_State* L, Vectorial& parent, int x, int y, int w, int h);
    // Window: a new window of w x h units at (x, y) from the root renderer
    // (parent_renderer), drawn into at the window's scale, whose events go to
    // `handler` (a function of the state the renderer calls, script "new").
    // Throws std::runtime_error "no window system" without a root renderer,
    // and what the renderer throws for a size it cannot make.
    Vectorial(lua_State* L, LuaWrapper::LuaFunction handler, int x, int y, int w, int h, bool decoration);
    ~Vectorial();
    Vectorial(const Vectorial&) = delete;
    Vectorial& operator=(const Vectorial&) = delete;

    // An off-screen surface of w x h units at this surface's scale.
    Vectorial* newTemporary(int w, int h);

    double width() const;
    double height() const;
    void setClip(int x, int y, int w, int h);
    int getClip(lua_State* L);
    int setTransform(lua_State* L);
    void color(double r, double g, double b, double a);
    int getColor(lua_State* L);
    int setLineStyle(lua_State* L);
    int setLineDash(lua_State* L);
    int setCompOp(lua_State* L);

    int fillPath(lua_State* L, XPath& path);
    void strokePath(XPath& path, double width);
    int fillText(lua_State* L, double x, double y, const Text& text);
    void strokeText(double x, double y, const Text& text, double width);
    int fillPathImage(lua_State* L, XPath& path, XImage& image);
    void fillTextImage(double x, double y, const Text& text, XImage& image);

    // Gradients: `table` is the gradient table of the surface's Lua state.
    // setGradient reads the stops at script argument 2 into it and sets this
    // surface's gradient type and mode (readGradient). The fills take an
    // optional Transform after their fixed arguments: for paths it maps user
    // units to gradient space (default: user units are gradient space), for
    // glyphs surface pixels (default: pixels are gradient space).
    void setGradient(lua_State* L, GradientTable& table);
    int fillPathGradient(lua_State* L, XPath& path, const GradientTable& table);
    int strokePathGradient(lua_State* L, XPath& path, double width, const GradientTable& table);
    int fillTextGradient(lua_State* L, double x, double y, const Text& text, const GradientTable& table);

    // Blends the whole of `source` (its part inside its memory) with its
    // first pixel at pixel (x, y) of this surface, inside the clip box, by
    // source-over at `opacity` (clamped to 0..1); no transform applies.
    void blendFrom(Vectorial& source, int x, int y, double opacity);
    // Blurs all four channels of the whole surface by `radius` units (the
    // user transform's vertical scaling applies): AGG's stack blur for whole
    // radii up to 254 pixels, its recursive blur otherwise. A radius that is
    // not a positive number changes nothing.
    void blur(double radius);
    // Maps R, G and B inside the clip box through the tables at script
    // arguments 2 (red), 3 (green, default red's) and 4 (blue, default
    // green's): entry i + 1 is the new value of i. 0 results.
    int applyLut(lua_State* L);

    // Window operations: a surface without a window (or whose window was
    // closed) does nothing, writeClip answers false and readClip "". resize
    // makes the surface's rows the whole window again, at the new size, and
    // brings the clip inside; update takes pixels and forwards only the part
    // inside the window.
    void resize(int w, int h);
    void move(int x, int y);
    void resizeWindow(int w, int h);
    void resizeMinMax(int minW, int minH, int maxW, int maxH);
    void setInputPos(int x, int y, int w, int h);
    void setDecoration(bool on);
    void setFloating(bool on);
    void setHidden(bool on);
    void grabPointer(bool on);
    void setTitle(const std::string& title);
    bool writeClip(const std::string& text);
    std::string readClip();
    void update(int x, int y, int w, int h);
    void sync();

    // The surface scale: the window's when the surface has a window.
    double scale() const;
    // The surface's window; null when it has none or it was closed.
    Renderer* liveWindow() const;

    // The part of the surface's rows that lies inside its pixel memory, as
    // AGG rows, and where the surface's pixel (0, 0) lies relative to their
    // first pixel (dx, dy <= 0). False, with nothing set, when no part does.
    bool view(agg::rendering_buffer& rows, int& dx, int& dy) const;

    // Makes `image` 8-bit RGBA of the surface's pixel size holding its
    // pixels (transparent black where a sub-clip reaches past its parent).
    // With `take`, memory the surface alone owns is handed over without a
    // copy, after which the surface has no rows and empty boxes. Without
    // `take`, a surface with a window copies the whole window.
    void intoImage(Image& image, bool take);

    lua_State* luaState;
    bool ownsWindow = false;
    int compOp;
    // The window and its event handler, shared with sub-clips; none for
    // off-screen surfaces.
    std::shared_ptr<SurfaceWindow> window;

    // The memory and where the surface's pixel (0, 0) lies in it; the
    // surface's rows are pixelWidth x pixelHeight from there.
    std::shared_ptr<SurfacePixels> pixels;
    int originX = 0, originY = 0;
    unsigned pixelWidth = 0, pixelHeight = 0;

    double r = 0, g = 0, b = 0, a = 0.6;
    PixelBox surfaceBox;
    PixelBox clipBox;
    Transform baseTransform;
    Transform userTransform;
    int cap = 0;
    int join = 0;
    float miterLimit = 1.0f;
    float dashOffset = 0.0f;
    std::vector<float> dashes;
    std::string gradientType = "x";
    std::string gradientMode;

private:
    // Off-screen surface of pixel size w x h with transforms scaling by s.
    Vectorial(lua_State* L, unsigned w, unsigned h, double s);
    // clipBox from a rectangle in units, limited to surfaceBox.
    void clipToUnits(int64_t x, int64_t y, int64_t w, int64_t h);
};

#endif
