// The script environment's affine matrix: an agg::trans_affine whose
// operations scripts call by name.
//
// Six doubles sx, shy, shx, sy, tx, ty map (x, y) to
// (x*sx + y*shx + tx, x*shy + y*sy + ty). A new Transform is the identity.
// Operations that take the Lua state read any further script arguments
// themselves (the object is argument 1) and return the count of results they
// pushed; a script argument of the wrong type raises the binding library's
// argument error and does not return. Nothing checks for a singular matrix:
// inverting one yields infinite or NaN coefficients, which every consumer
// in this folder bounds before drawing.

#ifndef ONDREL_DRAWING_TRANSFORM_HPP
#define ONDREL_DRAWING_TRANSFORM_HPP

#include "lua.h"

#include <agg_trans_affine.h>

class Transform : public agg::trans_affine
{
public:
    Transform() = default;

    // Stores sx, shy, shx, sy, tx, ty in that order.
    void set(double sx, double shy, double shx, double sy, double tx, double ty);
    // Makes the matrix the identity.
    void reset();
    // tx += x, ty += y.
    void translate(double x, double y);
    // Followed by a scaling by fx and fy, where fy is script argument 3 when
    // present and not nil, else fx: sx, shx, tx times fx; shy, sy, ty times
    // fy. 0 results.
    int scale(lua_State* L, double fx);
    // Followed by a rotation by `a` radians.
    void rotate(double a);
    // Becomes this matrix followed by `m`: a point is mapped by this matrix
    // first, then by m. `m` may be this matrix itself.
    void multiply(Transform& m);
    // Inverts in place.
    void invert();

    // Pushes the mapped point x', y'; 2 results.
    int transform(lua_State* L, double x, double y);
    // Pushes sx, shy, shx, sy, tx, ty; 6 results.
    int get(lua_State* L);
    // Pushes the horizontal and vertical scale factors with the rotation
    // taken out (the matrix followed by a rotation by minus its rotation,
    // applied to (1, 1) less its image of (0, 0)); 2 results.
    int scaling(lua_State* L);
    // Pushes the angle in radians of the image of the unit vector (1, 0);
    // 1 result.
    int rotation(lua_State* L);
    // Pushes tx, ty; 2 results.
    int translation(lua_State* L);
};

#endif
