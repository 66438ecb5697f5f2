// Drawing surfaces: construction, pixel memory, geometry and drawing state.
//
// Box arithmetic follows the surface scale: setClip and sub-clips floor
// their start and ceil their end in pixels, and read back by dividing. It
// runs in double and 64-bit integers and lands in int only after being
// limited by a box, so no script-given size overflows on the way.

#include "drawing/Vectorial.hpp"

#include "drawing/Compositing.hpp"
#include "drawing/StrokeSettings.hpp"
#include "image/Image.hpp"
#include "platform/renderer/Renderer.hpp"
#include "scripting/LuaWrapper.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

namespace {

using LuaWrapper::BadArgument;

// A double as int: NaN as 0, beyond the range at its end.
int toInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= double(INT_MIN))
        return INT_MIN;
    if (v >= double(INT_MAX))
        return INT_MAX;
    return int(v);
}

// A side of `pixels` (already scaled, not yet truncated) for the script
// argument at `position`: 1 .. kMaxSurfaceSide pixels.
unsigned checkedSide(double pixels, int position)
{
    if (!(pixels >= 1 && pixels < double(kMaxSurfaceSide) + 1))
        throw BadArgument(position, "a surface side must be 1 to " + std::to_string(kMaxSurfaceSide) + " pixels");
    return unsigned(pixels);
}

void checkArea(unsigned w, unsigned h)
{
    if (int64_t(w) * h > kMaxSurfacePixels)
        throw BadArgument(1, "a surface holds at most " + std::to_string(kMaxSurfacePixels) + " pixels");
}

// A sub-clip's offset in pixels from its parent's first pixel: far enough
// inside int that adding the parent's own offset cannot overflow.
constexpr double kMaxSubClipOffset = double(1 << 30);

int checkedOffset(double pixels, int position)
{
    if (!(std::fabs(pixels) <= kMaxSubClipOffset))
        throw BadArgument(position, "a sub-clip must start within " + std::to_string(int64_t(kMaxSubClipOffset)) +
                                        " pixels of its parent");
    return int(pixels);
}

// The part of the rows w x h from (x0, y0) of `memory` that lies inside it,
// and where (x0, y0) lies relative to that part's first pixel.
bool viewOf(const SurfacePixels* memory, int x0, int y0, unsigned w, unsigned h, agg::rendering_buffer& rows,
            int& dx, int& dy)
{
    if (!memory || !memory->data)
        return false;
    const int64_t x1 = std::max<int64_t>(x0, 0), y1 = std::max<int64_t>(y0, 0);
    const int64_t x2 = std::min<int64_t>(int64_t(x0) + w, memory->width);
    const int64_t y2 = std::min<int64_t>(int64_t(y0) + h, memory->height);
    if (x2 <= x1 || y2 <= y1)
        return false;
    rows.attach(memory->data + y1 * memory->stride + x1 * 4, unsigned(x2 - x1), unsigned(y2 - y1), memory->stride);
    dx = int(x0 - x1);
    dy = int(y0 - y1);
    return true;
}

double verticalScaling(const agg::trans_affine& m)
{
    double x, y;
    m.scaling(&x, &y);
    return y;
}

}  // namespace

// ---- pixel memory ----------------------------------------------------------------

SurfacePixels::SurfacePixels(unsigned w, unsigned h) : width(w), height(h), stride(int(w * 4)), owned(true)
{
    const size_t bytes = size_t(w) * h * 4;
    data = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!data)
        throw std::bad_alloc();
    for (size_t k = 0; k < bytes; ++k)
        data[k] = uint8_t(k);
}

SurfacePixels::SurfacePixels(uint8_t* data, unsigned w, unsigned h, int stride)
    : data(data), width(w), height(h), stride(stride), owned(false)
{
}

SurfacePixels::~SurfacePixels()
{
    if (owned)
        std::free(data);
}

uint8_t* SurfacePixels::release()
{
    uint8_t* taken = owned ? data : nullptr;
    data = nullptr;
    width = height = 0;
    stride = 0;
    owned = false;
    return taken;
}

// ---- construction ------------------------------------------------------------------

Vectorial::Vectorial(lua_State* L, unsigned w, unsigned h, double s) : luaState(L), compOp(kCompOpSrcOver)
{
    checkArea(w, h);
    pixels = std::make_shared<SurfacePixels>(w, h);
    pixelWidth = w;
    pixelHeight = h;
    baseTransform.sx = s;
    baseTransform.sy = s;
    userTransform = baseTransform;
}

Vectorial::Vectorial(lua_State* L, int w, int h)
    : Vectorial(L, checkedSide(w, 1), checkedSide(h, 2), 1.0)
{
    surfaceBox = clipBox = {0, 0, w - 1, h - 1};
}

Vectorial* Vectorial::newTemporary(int w, int h)
{
    // The products are single precision.
    const float s = float(scale());
    const float sw = float(w) * s, sh = float(h) * s;
    const unsigned pw = checkedSide(sw, 1), ph = checkedSide(sh, 2);
    Vectorial* made = new Vectorial(luaState, pw, ph, s);
    made->surfaceBox = made->clipBox = {0, 0, int(sw - 1), int(sh - 1)};
    return made;
}

Vectorial::Vectorial(lua_State* L, Vectorial& parent, int x, int y, int w, int h)
    : luaState(parent.luaState), compOp(parent.compOp), window(parent.window),
      r(parent.r), g(parent.g), b(parent.b), a(parent.a), baseTransform(parent.userTransform),
      userTransform(parent.userTransform), cap(parent.cap), join(parent.join), miterLimit(parent.miterLimit),
      gradientType(parent.gradientType), gradientMode(parent.gradientMode)
{
    (void)L;  // the parent's state owns the drawing, as for temporaries
    const double s = scale();
    pixelWidth = checkedSide(w * s, 4);
    pixelHeight = checkedSide(h * s, 5);
    checkArea(pixelWidth, pixelHeight);
    const double sx = s * x, sy = s * y;
    originX = parent.originX + checkedOffset(sx, 2);
    originY = parent.originY + checkedOffset(sy, 3);
    pixels = parent.pixels;

    const PixelBox& p = parent.surfaceBox;
    surfaceBox.x1 = toInt(std::max(std::floor(sx), double(p.x1)) - sx);
    surfaceBox.y1 = toInt(std::max(std::floor(sy), double(p.y1)) - sy);
    surfaceBox.x2 = toInt(std::min(std::ceil((int64_t(x) + w) * s - 1), double(p.x2)) - sx);
    surfaceBox.y2 = toInt(std::min(std::ceil((int64_t(y) + h) * s - 1), double(p.y2)) - sy);

    // The parent's clip, read in units relative to the rectangle.
    const PixelBox& c = parent.clipBox;
    clipToUnits(toInt(c.x1 / s - x), toInt(c.y1 / s - y), toInt((double(c.x2) - c.x1 + 1) / s),
                toInt((double(c.y2) - c.y1 + 1) / s));
}

// ---- geometry ---------------------------------------------------------------------

double Vectorial::scale() const
{
    if (const Renderer* open = liveWindow())
        return open->scale;
    return verticalScaling(baseTransform);
}

// A sub-clip of a window measures the whole window.
double Vectorial::width() const
{
    if (const Renderer* open = liveWindow())
        return open->width / scale();
    return pixelWidth / scale();
}

double Vectorial::height() const
{
    if (const Renderer* open = liveWindow())
        return open->height / scale();
    return pixelHeight / scale();
}

void Vectorial::clipToUnits(int64_t x, int64_t y, int64_t w, int64_t h)
{
    const double s = scale();
    clipBox.x1 = toInt(std::max(std::floor(double(x) * s), double(surfaceBox.x1)));
    clipBox.y1 = toInt(std::max(std::floor(double(y) * s), double(surfaceBox.y1)));
    clipBox.x2 = toInt(std::min(std::ceil(double(x + w) * s - 1), double(surfaceBox.x2)));
    clipBox.y2 = toInt(std::min(std::ceil(double(y + h) * s - 1), double(surfaceBox.y2)));
}

void Vectorial::setClip(int x, int y, int w, int h)
{
    clipToUnits(x, y, w, h);
}

int Vectorial::getClip(lua_State* L)
{
    const double s = scale();
    lua_pushnumber(L, clipBox.x1 / s);
    lua_pushnumber(L, clipBox.y1 / s);
    lua_pushnumber(L, (double(clipBox.x2) - clipBox.x1 + 1) / s);
    lua_pushnumber(L, (double(clipBox.y2) - clipBox.y1 + 1) / s);
    return 4;
}

bool Vectorial::view(agg::rendering_buffer& rows, int& dx, int& dy) const
{
    return viewOf(pixels.get(), originX, originY, pixelWidth, pixelHeight, rows, dx, dy);
}

void Vectorial::intoImage(Image& image, bool take)
{
    // What a copy shows: the surface's rows, or its whole window.
    int fromX = originX, fromY = originY;
    unsigned wide = pixelWidth, high = pixelHeight;
    if (!take && liveWindow()) {
        fromX = fromY = 0;
        wide = pixels->width;
        high = pixels->height;
    }
    uint8_t* data = nullptr;
    const bool alone = pixels && pixels.use_count() == 1 && pixels->owned && originX == 0 && originY == 0 &&
                       pixelWidth == pixels->width && pixelHeight == pixels->height;
    if (take && alone) {
        data = pixels->release();
    } else {
        const size_t rowBytes = size_t(wide) * 4, bytes = rowBytes * high;
        data = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
        if (!data)
            throw std::bad_alloc();
        agg::rendering_buffer rows;
        int dx, dy;
        if (viewOf(pixels.get(), fromX, fromY, wide, high, rows, dx, dy)) {
            for (unsigned y = 0; y < rows.height(); ++y)
                std::memcpy(data + (size_t(y) - dy) * rowBytes + size_t(-dx) * 4, rows.row_ptr(int(y)),
                            size_t(rows.width()) * 4);
        }
    }
    image.setCodec(nullptr);
    image.spp = 4;
    image.bps = 8;
    image.w = int32_t(wide);
    image.h = int32_t(high);
    image.rowstride = 0;
    image.setRawData(data);
    image.setRawData();
    if (take && alone) {
        // Nothing left to draw into.
        pixels.reset();
        pixelWidth = pixelHeight = 0;
        surfaceBox = clipBox = {0, 0, -1, -1};
    }
}

// ---- drawing state ------------------------------------------------------------------

int Vectorial::setTransform(lua_State* L)
{
    Transform user = baseTransform;
    if (!lua_isnoneornil(L, 2)) {
        user = *LuaWrapper::Unpack<Transform&, LuaWrapper::TypeError<Transform&>>::convert(L, 2);
        user.multiply(baseTransform);
    }
    userTransform = user;
    return 0;
}

void Vectorial::color(double nr, double ng, double nb, double na)
{
    r = nr, g = ng, b = nb, a = na;
}

int Vectorial::getColor(lua_State* L)
{
    lua_pushnumber(L, r);
    lua_pushnumber(L, g);
    lua_pushnumber(L, b);
    lua_pushnumber(L, a);
    return 4;
}

int Vectorial::setLineStyle(lua_State* L)
{
    readLineStyle(L, cap, join, miterLimit);
    return 0;
}

int Vectorial::setLineDash(lua_State* L)
{
    readLineDash(L, dashes, dashOffset);
    return 0;
}

int Vectorial::setCompOp(lua_State* L)
{
    std::string name = "src-over";
    if (!lua_isnoneornil(L, 2))
        name = LuaWrapper::Unpack<std::string, LuaWrapper::TypeError<std::string>>::convert(L, 2);
    const int code = compOpCode(name);
    if (code < 0)
        std::cerr << "unmatched composite op: " << name << '\n';
    else
        compOp = code;
    return 0;
}
