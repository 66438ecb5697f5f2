// The script environment's affine matrix.

#include "drawing/Transform.hpp"

#include "scripting/LuaWrapper.hpp"

// Applies script-requested operations to an AGG affine matrix. set and reset replace the
// coefficients, while translate, scale, rotate and multiply add a step after the existing mapping,
// so call order matters: translating by (10, 0) and then scaling by 2 sends the origin to (20, 0),
// the reverse order to (10, 0).
void Transform::set(double sx_, double shy_, double shx_, double sy_, double tx_, double ty_)
{
    sx = sx_, shy = shy_, shx = shx_, sy = sy_, tx = tx_, ty = ty_;
}

void Transform::reset()
{
    agg::trans_affine::reset();
}

void Transform::translate(double x, double y)
{
    agg::trans_affine::translate(x, y);
}

int Transform::scale(lua_State* L, double fx)
{
    double fy = fx;
    // Read before the matrix changes, so a wrong type leaves it intact.
    if (!lua_isnoneornil(L, 3))
        fy = LuaWrapper::Unpack<double, LuaWrapper::TypeError<double>>::convert(L, 3);
    agg::trans_affine::scale(fx, fy);
    return 0;
}

void Transform::rotate(double a)
{
    agg::trans_affine::rotate(a);
}

void Transform::multiply(Transform& m)
{
    // AGG writes some coefficients before it has read all of m's: a matrix
    // multiplied by itself would read its own half-updated values.
    const agg::trans_affine other = m;
    agg::trans_affine::multiply(other);
}

void Transform::invert()
{
    agg::trans_affine::invert();
}

int Transform::transform(lua_State* L, double x, double y)
{
    // Overwrites the by-value parameters: with sx = 2, sy = 3, tx = 5 and the others 0, (1, 1)
    // becomes (7, 3).
    agg::trans_affine::transform(&x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

int Transform::get(lua_State* L)
{
    // Same order as the parameters of set, so the results can be passed straight back.
    for (double v : {sx, shy, shx, sy, tx, ty})
        lua_pushnumber(L, v);
    return 6;
}

int Transform::scaling(lua_State* L)
{
    double x, y;
    agg::trans_affine::scaling(&x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

int Transform::rotation(lua_State* L)
{
    lua_pushnumber(L, agg::trans_affine::rotation());
    return 1;
}

int Transform::translation(lua_State* L)
{
    lua_pushnumber(L, tx);
    lua_pushnumber(L, ty);
    return 2;
}
