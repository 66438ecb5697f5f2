// Gradient stops from script tables, and gradient spans.
//
// The shapes are AGG's gradient functions behind one virtual interface, so
// a single span generator serves every shape and spread chosen at run time.
// Each shape object exists once per process (it has no state); the spread
// adaptors are made per fill and point at the chosen shape.

#include "drawing/Gradients.hpp"

#include "drawing/Compositing.hpp"
#include "image/ImageIterator.hpp"

#include <agg_renderer_scanline.h>
#include <agg_scanline_p.h>
#include <agg_span_allocator.h>
#include <agg_span_gradient.h>
#include <agg_span_interpolator_linear.h>

#include <cmath>
#include <iostream>

namespace {

// Reads gradient stops from a Lua table into a colour lookup and fills rasterized shapes with the
// result. readGradient yields the table plus the names of shape and spread; render_solid_gradient
// turns these names into objects with one virtual calculate(), wraps the shape when a spread is
// asked for and hands the result to AGG's span generator. Unknown names only produce a warning and
// fall back to defaults, so the fill still takes place.
class gradient_polymorphic_wrapper_base
{
public:
    virtual ~gradient_polymorphic_wrapper_base() = default;
    virtual int calculate(int x, int y, int d) const = 0;
};

template <class GradientF>
class gradient_polymorphic_wrapper : public gradient_polymorphic_wrapper_base
{
public:
    int calculate(int x, int y, int d) const override { return gradient.calculate(x, y, d); }

private:
    GradientF gradient;
};

// Adds the virtual call on top of an AGG spread adaptor, which refers to the shape it is given, so
// the shape must outlive it.
template <class Adaptor>
class gradient_polymorphic_adaptor : public gradient_polymorphic_wrapper_base
{
public:
    explicit gradient_polymorphic_adaptor(const gradient_polymorphic_wrapper_base& shape) : adaptor(shape) {}
    int calculate(int x, int y, int d) const override { return adaptor.calculate(x, y, d); }

private:
    Adaptor adaptor;
};

struct NamedShape {
    const char* name;
    const gradient_polymorphic_wrapper_base& shape;
};

template <class GradientF>
const gradient_polymorphic_wrapper_base& shapeOf()
{
    // A function-local static is built on first use, under the language's own locking, and lasts
    // until the process ends, so references to it can be kept.
    static const gradient_polymorphic_wrapper<GradientF> shape;
    return shape;
}

const gradient_polymorphic_wrapper_base& shapeNamed(const std::string& type)
{
    const NamedShape shapes[] = {
        {"x", shapeOf<agg::gradient_x>()},          {"linear", shapeOf<agg::gradient_x>()},
        {"y", shapeOf<agg::gradient_y>()},          {"xy", shapeOf<agg::gradient_xy>()},
        {"radial", shapeOf<agg::gradient_radial>()}, {"diamond", shapeOf<agg::gradient_diamond>()},
        {"conic", shapeOf<agg::gradient_conic>()},  {"sqrt", shapeOf<agg::gradient_sqrt_xy>()},
    };
    for (const NamedShape& s : shapes)
        if (type == s.name)
            return s.shape;
    std::cerr << "warning: colorGradient() unknown gradient type \"" << type << "\"" << std::endl;
    return shapeOf<agg::gradient_x>();
}

// For a span of 256, position 300 becomes 44 under repeat and 212 (512 - 300) under reflect.
typedef gradient_polymorphic_adaptor<agg::gradient_repeat_adaptor<gradient_polymorphic_wrapper_base> > RepeatShape;
typedef gradient_polymorphic_adaptor<agg::gradient_reflect_adaptor<gradient_polymorphic_wrapper_base> > ReflectShape;

// A number of a stop, anything else 0; NaN as 0.
double stopNumber(lua_State* L, int index)
{
    // lua_isnumber also accepts numeric strings, so "0.5" counts as 0.5.
    const double v = lua_isnumber(L, index) ? lua_tonumber(L, index) : 0.0;
    return std::isnan(v) ? 0.0 : v;
}

// Reads the field `name` of the stop at `stop`, else its next positional
// entry (advancing `position`); false when neither is there.
bool stopValue(lua_State* L, int stop, const char* name, int& position, double& value)
{
    lua_getfield(L, stop, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_rawgeti(L, stop, ++position);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            return false;
        }
    }
    value = stopNumber(L, -1);
    lua_pop(L, 1);
    return true;
}

// The string field `name` of the table at `index`, or `fallback`.
std::string nameField(lua_State* L, int index, const char* name, const char* fallback)
{
    lua_getfield(L, index, name);
    std::string value = fallback;
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        size_t length = 0;
        // Converting a number rewrites only the copy on the stack, not the table's field. The text
        // is copied before the pop, after which Lua may collect it.
        const char* text = lua_tolstring(L, -1, &length);
        value.assign(text, length);
    }
    lua_pop(L, 1);
    return value;
}

}  // namespace

GradientTable::GradientTable()
{
    add_color(0, agg::rgba8(0, 0, 0, 0));
    add_color(1, agg::rgba8(0, 0, 0, 0));
    build_lut();
    remove_all();
}

// `index` must be absolute, since it is used again with more values pushed on the stack. The loop
// ends at the first nil; entries that are not tables are skipped but still count as positions.
void readGradient(lua_State* L, int index, GradientTable& table, std::string& type, std::string& mode)
{
    table.remove_all();
    double offset = 0;
    for (int i = 1;; ++i) {
        lua_rawgeti(L, index, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        const int stop = lua_gettop(L);
        if (!lua_istable(L, stop)) {
            lua_pop(L, 1);
            continue;
        }
        lua_rawgeti(L, index, i + 1);
        const bool last = lua_isnil(L, -1);
        lua_pop(L, 1);
        // A stop without an offset keeps that of the stop before it, except the last, which
        // defaults to 1.
        if (last)
            offset = 1;
        // Named fields do not use up positional entries: {r = 1, 0.5, 0.2, 1} reads green 0.5,
        // blue 0.2 and alpha 1, and a fourth entry would be the offset. A missing component is 0,
        // alpha included.
        int position = 0;
        double rgba[4] = {0, 0, 0, 0};
        const char* names[4] = {"r", "g", "b", "a"};
        for (int k = 0; k < 4; ++k)
            stopValue(L, stop, names[k], position, rgba[k]);
        double given;
        if (stopValue(L, stop, "offset", position, given))
            offset = given;
        // A lone stop is both first and last; the first test wins, so it lies at 0.
        if (i == 1 && offset != 0) {
            std::cerr << "warning: colorGradient() first offset != 0" << std::endl;
            offset = 0;
        } else if (last && offset != 1) {
            std::cerr << "warning: colorGradient() last offset != 1" << std::endl;
            offset = 1;
        }
        // Components are clamped rather than wrapped; offsets AGG limits itself.
        auto byte = [](double v) { return agg::int8u(clampUnit(v) * 255 + 0.5); };
        table.add_color(offset, agg::rgba8(byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), byte(rgba[3])));
        lua_pop(L, 1);
    }
    table.build_lut();
    type = nameField(L, index, "type", "x");
    mode = nameField(L, index, "mode", "");
}

template <class Renderer>
void render_solid_gradient(ScanlineRasterizer& ras, Renderer& ren, const Transform& toGradient,
                           const GradientTable& table, const std::string& type, const std::string& mode)
{
    const gradient_polymorphic_wrapper_base& shape = shapeNamed(type);
    // Both adaptors stay on the stack for the whole fill, because `spread` and the span generator
    // only point at them.
    const RepeatShape repeat(shape);
    const ReflectShape reflect(shape);
    const gradient_polymorphic_wrapper_base* spread = &shape;
    if (mode == "repeat")
        spread = &repeat;
    else if (mode == "reflect")
        spread = &reflect;
    else if (!mode.empty())
        std::cerr << "warning: colorGradient() unknown gradient mode \"" << mode << "\"" << std::endl;

    agg::trans_affine matrix = toGradient;  // the interpolator holds it by non-const reference
    typedef agg::span_interpolator_linear<agg::trans_affine, 8u> Interpolator;
    Interpolator interpolator(matrix);
    // Positions 0 to 256 in gradient space, after toGradient, span the colour table, so 128 is its
    // middle; without a spread, AGG holds the end colours outside that range.
    agg::span_gradient<agg::rgba8, Interpolator, const gradient_polymorphic_wrapper_base, const GradientTable> spans(
        interpolator, *spread, table, 0, 256);
    agg::span_allocator<agg::rgba8> alloc;
    agg::scanline32_p8 sl;
    agg::render_scanlines_aa(ras, sl, ren, alloc, spans);
}

// The template's body is in this file, so each renderer type needs an instantiation here; a call
// with another one would fail to link.
template void render_solid_gradient(ScanlineRasterizer&, renderer_rgba32_straight&, const Transform&,
                                    const GradientTable&, const std::string&, const std::string&);
template void render_solid_gradient(ScanlineRasterizer&, renderer_rgba32_composite&, const Transform&,
                                    const GradientTable&, const std::string&, const std::string&);
