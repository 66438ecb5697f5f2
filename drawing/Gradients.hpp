// Colour gradients of drawing surfaces: the gradient table a Lua state
// shares among its surfaces, its stops read from a script table, and the
// span rendering that paints a rasterised area from it.
//
// A table holds 256 colours interpolated between colour stops (AGG's
// gradient_lut). It belongs to one Lua state (the script module keeps it in
// the state's context), so states on different threads never share one; its
// colours are transparent black until a gradient with two distinct offsets
// is set. The shape ("x", "radial", ...) and spread mode ("repeat",
// "reflect") are per surface and are looked up at each fill, where unknown
// names are reported and replaced by "x" and no spread.

#ifndef ONDREL_DRAWING_GRADIENTS_HPP
#define ONDREL_DRAWING_GRADIENTS_HPP

#include "drawing/Transform.hpp"
#include "drawing/XPath.hpp"

#include "lua.h"

#include <agg_color_rgba.h>
#include <agg_gradient_lut.h>

#include <string>

class GradientTable : public agg::gradient_lut<agg::color_interpolator<agg::rgba8>, 256u>
{
public:
    // No stops; every colour transparent black.
    GradientTable();
};

// Reads the stops of the table at script argument `index` into `table` and
// builds its colours, writing the end-offset warnings; fewer than two
// distinct offsets keep the colours. Sets `type` and `mode` from the table's
// fields "type" and "mode" ("x" and "" when absent, or neither string nor
// number). An entry of the stop list that is not a table is skipped.
void readGradient(lua_State* L, int index, GradientTable& table, std::string& type, std::string& mode);

// Paints what `ras` holds through `ren` with the colours of `table`, the
// shape `type` spread by `mode`; `toGradient` maps the renderer's pixels to
// gradient space, where the table spans 0 .. 256.
template <class Renderer>
void render_solid_gradient(ScanlineRasterizer& ras, Renderer& ren, const Transform& toGradient,
                           const GradientTable& table, const std::string& type, const std::string& mode);

#endif
