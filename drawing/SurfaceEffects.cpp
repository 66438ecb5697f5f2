// Drawing surfaces: operations on their pixels as a whole, blending another
// surface in, blurring, and colour lookup tables.
//
// Each works on the surface's view, the part of its rows inside its pixel
// memory, so a sub-clip reaching past its parent touches only the parent's
// pixels.

#include "drawing/Vectorial.hpp"

#include "drawing/Compositing.hpp"
#include "image/ImageIterator.hpp"
#include "scripting/LuaWrapper.hpp"

#include <agg_blur.h>
#include <agg_pixfmt_rgba.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Blur radii up to this take AGG's stack blur when whole; its tables end there.
constexpr double kMaxStackBlurRadius = 254;

typedef std::array<agg::int8u, 256> ChannelTable;

// A table entry as a byte: its integer part taken modulo 256, anything that
// is not a finite number 0.
agg::int8u entryByte(lua_State* L, int index)
{
    if (!lua_isnumber(L, index))
        return 0;
    const double v = std::trunc(lua_tonumber(L, index));
    if (!std::isfinite(v))
        return 0;
    double m = std::fmod(v, 256.0);
    if (m < 0)
        m += 256;
    return agg::int8u(m);
}

// Entries 1 .. 256 of the table at `index` up to the first nil; the rest 0.
ChannelTable readChannel(lua_State* L, int index)
{
    ChannelTable table{};
    for (int i = 1; i <= 256; ++i) {
        lua_rawgeti(L, index, i);
        const bool end = lua_isnil(L, -1);
        if (!end)
            table[size_t(i - 1)] = entryByte(L, -1);
        lua_pop(L, 1);
        if (end)
            break;
    }
    return table;
}

// The table at optional argument `index`, or `fallback` when it is absent.
ChannelTable optionalChannel(lua_State* L, int index, const ChannelTable& fallback)
{
    if (lua_isnoneornil(L, index))
        return fallback;
    if (!lua_istable(L, index))
        LuaWrapper::argError(L, index, "LuaWrapper::LuaTable");
    return readChannel(L, index);
}

}  // namespace

void Vectorial::blendFrom(Vectorial& source, int x, int y, double opacity)
{
    const unsigned cover = unsigned(clampUnit(opacity) * 255);
    agg::rendering_buffer to, from;
    int tdx, tdy, fdx, fdy;
    if (clipBox.empty() || !view(to, tdx, tdy) || !source.view(from, fdx, fdy))
        return;
    // In this surface's pixels: where the source's visible part lands, cut
    // to the clip box and to this surface's visible part.
    const int64_t fx1 = int64_t(x) - fdx, fy1 = int64_t(y) - fdy;
    const int64_t x1 = std::max({fx1, int64_t(clipBox.x1), int64_t(-tdx)});
    const int64_t y1 = std::max({fy1, int64_t(clipBox.y1), int64_t(-tdy)});
    const int64_t x2 = std::min({fx1 + from.width() - 1, int64_t(clipBox.x2), int64_t(-tdx) + to.width() - 1});
    const int64_t y2 = std::min({fy1 + from.height() - 1, int64_t(clipBox.y2), int64_t(-tdy) + to.height() - 1});
    if (x2 < x1 || y2 < y1)
        return;
    const size_t rowBytes = size_t(x2 - x1 + 1) * 4;
    // Sharing memory (a surface onto itself, a sub-clip from its parent), the
    // rows are read before any is written, so nothing is blended twice.
    std::vector<agg::int8u> copied;
    if (source.pixels == pixels) {
        copied.resize(rowBytes * size_t(y2 - y1 + 1));
        for (int64_t j = y1; j <= y2; ++j)
            std::memcpy(copied.data() + size_t(j - y1) * rowBytes, from.row_ptr(int(j - fy1)) + (x1 - fx1) * 4,
                        rowBytes);
    }
    for (int64_t j = y1; j <= y2; ++j) {
        const agg::int8u* s = copied.empty() ? from.row_ptr(int(j - fy1)) + (x1 - fx1) * 4
                                             : copied.data() + size_t(j - y1) * rowBytes;
        agg::int8u* d = to.row_ptr(int(j + tdy)) + (x1 + tdx) * 4;
        for (int64_t i = x1; i <= x2; ++i, s += 4, d += 4) {
            const unsigned alpha = cover == 255 ? s[3] : (s[3] * (cover + 1)) >> 8;
            if (alpha != 0)
                blender_rgba_straight::blend_pix(d, s[0], s[1], s[2], alpha);
        }
    }
}

void Vectorial::blur(double radius)
{
    double sx, sy;
    static_cast<const agg::trans_affine&>(userTransform).scaling(&sx, &sy);
    const double r = radius * sy;
    agg::rendering_buffer rows;
    int dx, dy;
    // A radius that is not a positive number would give AGG's recursive blur
    // coefficients that are not numbers, and float-to-int casts beyond range.
    if (!(r > 0) || !std::isfinite(r) || !view(rows, dx, dy))
        return;
    agg::pixfmt_rgba32 pixels(rows);
    if (r == std::floor(r) && r <= kMaxStackBlurRadius) {
        agg::stack_blur_rgba32(pixels, unsigned(r), unsigned(r));
    } else {
        agg::recursive_blur<agg::rgba8, agg::recursive_blur_calc_rgba<double> > blur;
        blur.blur(pixels, r);
    }
}

int Vectorial::applyLut(lua_State* L)
{
    if (!lua_istable(L, 2))
        LuaWrapper::argError(L, 2, "LuaWrapper::LuaTable");
    const ChannelTable red = readChannel(L, 2);
    const ChannelTable green = optionalChannel(L, 3, red);
    const ChannelTable blue = optionalChannel(L, 4, green);
    agg::rendering_buffer rows;
    int dx, dy;
    if (clipBox.empty() || !view(rows, dx, dy))
        return 0;
    // The clip box within the view.
    const int x1 = std::max(clipBox.x1, -dx), x2 = std::min(clipBox.x2, -dx + int(rows.width()) - 1);
    const int y1 = std::max(clipBox.y1, -dy), y2 = std::min(clipBox.y2, -dy + int(rows.height()) - 1);
    for (int y = y1; y <= y2; ++y) {
        agg::int8u* p = rows.row_ptr(y + dy) + (x1 + dx) * 4;
        for (int x = x1; x <= x2; ++x, p += 4) {
            p[0] = red[p[0]];
            p[1] = green[p[1]];
            p[2] = blue[p[2]];
        }
    }
    return 0;
}
