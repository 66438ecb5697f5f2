// The Kanlo classes "Transform" and "Path" driven from Lua: construction,
// every operation's edge cases, argument errors and their order, the
// objects' lifetime, and input that AGG or Clipper would not survive on its
// own ending in bounded time.

#include "GeometryState.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// One chunk and the text it must produce. Errors are compared as results too, so a case can demand
// the exact message.
struct ScriptCase {
    const char* why;
    // Its variables are local, because all cases of a table run in the same state.
    const char* chunk;
    // The results are joined by single spaces, so a transform reads as six numbers in a row.
    const char* expected;  // results through tostring, or "error: " and the message
};

// Runs the cases from begin up to, but not including, end. A failed case does not stop the others.
void runCases(const ScriptCase* begin, const ScriptCase* end)
{
    // One state serves the whole table, so objects left by earlier chunks are collected while
    // later ones run. The names the chunks use without defining them, such as T, P, fmt and
    // entries, come from this state.
    GeometryState lua;
    for (const ScriptCase* c = begin; c != end; ++c) {
        // The description appears with a failure, as the chunk alone rarely tells which rule it
        // stands for.
        SCOPED_TRACE(c->why);
        EXPECT_EQ(lua.run(c->chunk), c->expected);
    }
}

// With the coefficients in the order of set, x becomes sx * x + shx * y + tx and y becomes shy * x
// + sy * y + ty. The inversion case uses this: (2, 3) goes to 4 + 3 + 4 = 11 and 2 + 9 + 5 = 16,
// and the inverse has to return it. Operations are added after what is there, so scaling by 2 also
// doubles an earlier translation of 1. Squaring a matrix in place must not read coefficients it
// has already replaced: the first becomes 1 * 1 + 2 * 3 = 7, but the others still need the old 1.
const ScriptCase kTransformCases[] = {
    {"a new transform is the identity", "return T.new():get()", "1 0 0 1 0 0"},
    {"extra constructor arguments are ignored", "return T.new(5, 6):get()", "1 0 0 1 0 0"},
    {"set stores sx, shy, shx, sy, tx, ty", "local t = T.new() t:set(1, 2, 3, 4, 5, 6) return t:get()",
     "1 2 3 4 5 6"},
    {"reset makes the identity", "local t = T.new() t:set(1, 2, 3, 4, 5, 6) t:reset() return t:get()",
     "1 0 0 1 0 0"},
    {"scale(2) scales both axes, translation included",
     "local t = T.new() t:translate(1, 1) t:scale(2) return t:get()", "2 0 0 2 2 2"},
    {"scale(2, nil) is scale(2)", "local t = T.new() t:translate(1, 1) t:scale(2, nil) return t:get()",
     "2 0 0 2 2 2"},
    {"scale(2, 3) scales x by 2 and y by 3", "local t = T.new() t:translate(1, 1) t:scale(2, 3) return t:get()",
     "2 0 0 3 2 3"},
    {"numeric strings are numbers", "local t = T.new() t:scale('2', '3') return t:get()", "2 0 0 3 0 0"},
    {"scale's vertical factor must be a number", "T.new():scale(2, {})",
     "error: cannot convert argument #3 from table "
     "to double (current stackframe: 'scale' )"},
    {"rotate takes radians", "local t = T.new() t:rotate(math.pi / 2) local x, y = t:transform(1, 0) "
                             "return fmt(x), fmt(y)",
     "0.000000 1.000000"},
    {"rotation reads the angle back", "local t = T.new() t:rotate(0.5) t:scale(3, 3) return fmt(t:rotation())",
     "0.500000"},
    {"scaling takes the rotation out", "local t = T.new() t:scale(2, 3) t:rotate(1) local x, y = t:scaling() "
                                       "return fmt(x), fmt(y)",
     "2.000000 3.000000"},
    {"translate adds to the translation", "local t = T.new() t:translate(2, 3) t:translate(1, 1) "
                                          "return t:translation()",
     "3 4"},
    {"newWithTransform copies the coefficients",
     "local a = T.new() a:translate(5, 6) local b = T.newWithTransform(a) a:reset() return b:get()",
     "1 0 0 1 5 6"},
    {"multiply maps by this matrix first, then by the argument",
     "local a, b = T.new(), T.new() a:scale(2) b:translate(10, 0) a:multiply(b) return a:transform(1, 1)",
     "12 2"},
    {"multiply by itself squares the matrix",
     "local t = T.new() t:set(1, 2, 3, 4, 5, 6) t:multiply(t) return t:get()", "7 10 15 22 28 40"},
    {"invert undoes the matrix",
     "local t = T.new() t:set(2, 1, 1, 3, 4, 5) t:invert() local x, y = t:transform(11, 16) "
     "return fmt(x), fmt(y)",
     "2.000000 3.000000"},
    {"invert of a singular matrix gives coefficients that are not finite, and no error",
     "local t = T.new() t:set(1, 2, 2, 4, 0, 0) t:invert() local bad = 0 "
     "for _, v in ipairs({t:get()}) do if v ~= v or math.abs(v) == math.huge then bad = bad + 1 end end "
     "return bad > 0",
     "true"},
    {"multiply takes a Transform", "T.new():multiply(P.new())",
     "error: cannot convert argument #2 from "
     "userdata to Transform (current stackframe: 'multiply' )"},
    {"a deleted transform refuses its methods; deleting again does nothing",
     "local t = T.new() t:delete() t:delete() return pcall(function() return t:get() end)",
     "false cannot convert argument #1 from "
     "userdata to Transform (current stackframe: 'get' )"},
    {"a Path is not a Transform receiver", "local t = T.new() return pcall(function() return t.get(P.new()) end)",
     "false cannot convert argument #1 from "
     "userdata to Transform (current stackframe: 'get' )"},
    {"delete with a number does nothing", "T.new().delete(5) return 'ok'", "ok"},
};

// Entries print as command:x,y with AGG's numbers: 1 moves, 2 draws a line, 3 and 4 are curve
// points. 79 is the end of a polygon with the close flag, 15 + 64; 16 more marks it
// counter-clockwise (95), 32 more clockwise (111). Styles print as cap, join and limit, with butt
// 0, square 1 and round 2 for caps, and miter 0, round 2 and bevel 3 for joins. Dashes print as
// the offset followed by the pattern; with an odd number of values the last one is the offset, so
// 4, 2, 1 is the pattern 4, 2 from offset 1.
const ScriptCase kPathCases[] = {
    {"a new path is empty", "local p = P.new() return p:isEmpty(), entries(p)", "true none"},
    {"a new path strokes butt, miter, limit 1", "return styleOf(P.new())", "0 0 1"},
    {"close on an empty path appends nothing", "local p = P.new() p:close() return p:isEmpty()", "true"},
    {"close after a line closes it", "local p = P.new() p:moveTo(0, 0) p:lineTo(1, 1) p:close() return entries(p)",
     "1:0,0 2:1,1 79:0,0"},
    {"close right after close appends nothing",
     "local p = P.new() p:moveTo(0, 0) p:lineTo(1, 1) p:close() p:close() return entries(p)",
     "1:0,0 2:1,1 79:0,0"},
    {"rect keeps its corners' order and closes",
     "local p = P.new() p:rect(3, 4, 1, 2) return entries(p)", "1:3,4 2:1,4 2:1,2 2:3,2 79:0,0"},
    {"getLast of an empty path", "return P.new():getLast()", "0 0"},
    {"getLast after a line", "local p = P.new() p:moveTo(1, 2) p:lineTo(3, 4) return p:getLast()", "3 4"},
    {"getLast after close", "local p = P.new() p:moveTo(1, 2) p:lineTo(3, 4) p:close() return p:getLast()", "0 0"},
    {"getLast after rect", "local p = P.new() p:rect(1, 2, 3, 4) return p:getLast()", "0 0"},
    {"getLast after roundedRect", "local p = P.new() p:roundedRect(1, 2, 30, 40, 5) return p:getLast()", "0 0"},
    {"lineRel on an empty path is absolute", "local p = P.new() p:lineRel(5, 5) return entries(p)", "2:5,5"},
    {"lineRel after close is absolute", "local p = P.new() p:rect(1, 1, 2, 2) p:lineRel(5, 5) return p:getLast()",
     "5 5"},
    {"lineRel after roundedRect is absolute",
     "local p = P.new() p:roundedRect(1, 1, 20, 20, 2) p:lineRel(5, 5) return p:getLast()", "5 5"},
    {"lineRel from the current point", "local p = P.new() p:moveTo(1, 2) p:lineRel(5, 5) return p:getLast()", "6 7"},
    {"curve3Rel takes both points from the same last entry",
     "local p = P.new() p:moveTo(10, 10) p:curve3Rel(1, 2, 3, 4) return entries(p)", "1:10,10 3:11,12 3:13,14"},
    {"curve4Rel takes all points from the same last entry",
     "local p = P.new() p:moveTo(10, 10) p:curve4Rel(1, 1, 2, 2, 3, 3) return entries(p)",
     "1:10,10 4:11,11 4:12,12 4:13,13"},
    {"curve3 and curve4 append their points", "local p = P.new() p:moveTo(0, 0) p:curve3(1, 2, 3, 4) "
                                              "p:curve4(5, 6, 7, 8, 9, 10) return entries(p)",
     "1:0,0 3:1,2 3:3,4 4:5,6 4:7,8 4:9,10"},
    {"arcTo without a current point moves to its end",
     "local p = P.new() p:arcTo(5, 5, 0, false, true, 10, 0) return entries(p)", "1:10,0"},
    {"arcTo with a radius below 1e-30 draws a line",
     "local p = P.new() p:moveTo(0, 0) p:arcTo(0, 5, 0, false, true, 10, 0) return entries(p)", "1:0,0 2:10,0"},
    {"arcTo to the current point adds nothing",
     "local p = P.new() p:moveTo(3, 4) p:arcTo(5, 5, 0, false, true, 3, 4) return entries(p)", "1:3,4"},
    {"arcTo with radii far too small to span the points draws a line",
     "local p = P.new() p:moveTo(0, 0) p:arcTo(5, 8, -0.7, false, true, 100, 10) return entries(p)",
     "1:0,0 2:100,10"},
    {"arcRel ends relative to the current point",
     "local p = P.new() p:moveTo(10, 10) p:arcRel(5, 5, 0, false, true, 10, 0) return p:getLast()", "20 10"},
    {"arcTo's flags must be booleans", "local p = P.new() p:arcTo(5, 5, 0, nil, true, 10, 0)",
     "error: cannot convert argument #5 from nil to "
     "bool (current stackframe: 'arcTo' )"},
    {"roundedRect with r alone (6 arguments)",
     "local p = P.new() p:roundedRect(0, 0, 100, 50, 5) return radii(p, 0, 0, 100, 50)", "5 5 5 5"},
    {"roundedRect with 7 arguments uses r for every corner",
     "local p = P.new() p:roundedRect(0, 0, 100, 50, 5, 6) return radii(p, 0, 0, 100, 50)", "5 5 5 5"},
    {"roundedRect with 8 arguments uses r for every corner",
     "local p = P.new() p:roundedRect(0, 0, 100, 50, 5, 6, 7) return radii(p, 0, 0, 100, 50)", "5 5 5 5"},
    {"roundedRect with 9 arguments: r3, r4, r2, r from the smallest corner round",
     "local p = P.new() p:roundedRect(0, 0, 100, 50, 5, 6, 7, 8) return radii(p, 0, 0, 100, 50)", "7 8 6 5"},
    {"roundedRect with r4 nil uses r for every corner",
     "local p = P.new() p:roundedRect(0, 0, 100, 50, 5, 6, 7, nil) return radii(p, 0, 0, 100, 50)", "5 5 5 5"},
    {"roundedRect orders its corners",
     "local p = P.new() p:roundedRect(100, 50, 0, 0, 5, 6, 7, 8) return radii(p, 0, 0, 100, 50)", "7 8 6 5"},
    {"roundedRect ends closed and counter-clockwise",
     "local p = P.new() p:roundedRect(0, 0, 10, 10, 2) return entries(p):match('%d+:[^ ]+$')", "95:0,0"},
    {"roundedRect reads its radii after the fixed arguments, in ascending order",
     "local p = P.new() p:roundedRect(0, 0, 1, 1, 1, {}, {}, 4)",
     "error: cannot convert argument #7 from table "
     "to double (current stackframe: 'roundedRect' )"},
    {"fixed arguments are converted from the last to the first",
     "local p = P.new() p:roundedRect('a', 0, 1, 1, {})",
     "error: cannot convert argument #6 from table "
     "to double (current stackframe: 'roundedRect' )"},
    {"reset removes the entries and keeps the style",
     "local p = P.new() p:setLineStyle('round') p:rect(0, 0, 1, 1) p:reset() return entries(p), styleOf(p)",
     "none 2 0 1"},
    {"clear is reset", "local p = P.new() p:rect(0, 0, 1, 1) p:clear() return p:isEmpty()", "true"},
    {"bounds of an empty path", "return P.new():getBounds()", "0 0 0 0"},
    {"bounds of a single move_to are that point twice", "local p = P.new() p:moveTo(3, 4) return p:getBounds()",
     "3 4 3 4"},
    {"bounds skip the closing entry's point", "local p = P.new() p:rect(5, 6, 7, 8) return p:getBounds()",
     "5 6 7 8"},
    {"bounds of a curve do not reach its control points",
     "local p = P.new() p:moveTo(0, 0) p:curve4(0, 100, 100, 100, 100, 0) local x1, y1, x2, y2 = p:getBounds() "
     "return x1, y1, x2, y2 > 74.5 and y2 <= 75",
     "0 0 100 true"},
    {"transform maps drawing vertices; closing entries keep 0, 0",
     "local p, t = P.new(), T.new() p:rect(1, 1, 2, 2) t:translate(10, 0) p:transform(t) return entries(p)",
     "1:11,1 2:12,1 2:12,2 2:11,2 79:0,0"},
    {"transform takes a Transform", "P.new():transform(P.new())",
     "error: cannot convert argument #2 from "
     "userdata to Transform (current stackframe: 'transform' )"},
    {"addToPath appends to the target and leaves the source",
     "local a, b = P.new(), P.new() a:moveTo(1, 2) a:lineTo(3, 4) b:moveTo(5, 5) a:addToPath(b) "
     "return entries(a), '|', entries(b)",
     "1:1,2 2:3,4 | 1:5,5 1:1,2 2:3,4"},
    {"addToPath to the path itself appends one copy",
     "local a = P.new() a:moveTo(1, 2) a:lineTo(3, 4) a:close() a:addToPath(a) return entries(a)",
     "1:1,2 2:3,4 79:0,0 1:1,2 2:3,4 79:0,0"},
    {"addToPath leaves the target's style", "local a, b = P.new(), P.new() b:setLineStyle('round', 'bevel', 3) "
                                            "a:setLineStyle('square') a:rect(0, 0, 1, 1) a:addToPath(b) "
                                            "return styleOf(b)",
     "2 3 3"},
    {"setLineDash() is solid with offset 0",
     "local p = P.new() p:setLineDash(4, 2, 1) p:setLineDash() return dashOf(p)", "0"},
    {"setLineDash(5): no dashes, offset 5", "local p = P.new() p:setLineDash(5) return dashOf(p)", "5"},
    {"setLineDash(4, 2, 1): the pattern 4, 2 from offset 1",
     "local p = P.new() p:setLineDash(4, 2, 1) return dashOf(p)", "1 4 2"},
    {"setLineDash stops at the first nil", "local p = P.new() p:setLineDash(4, 2, nil, 7) return dashOf(p)",
     "0 4 2"},
    {"setLineDash keeps values as they come, zero and negative included",
     "local p = P.new() p:setLineDash(0, -2) return dashOf(p)", "0 0 -2"},
    {"setLineDash keeps the old pattern when an argument is wrong",
     "local p = P.new() p:setLineDash(4, 2) local ok = pcall(function() p:setLineDash(1, 'x') end) "
     "return ok, dashOf(p)",
     "false 0 4 2"},
    {"setLineStyle(nil, 'round') changes only the join",
     "local p = P.new() p:setLineStyle(nil, 'round') return styleOf(p)", "0 2 1"},
    {"setLineStyle sets cap, join and miter limit", "local p = P.new() p:setLineStyle('square', 'bevel', 4.5) "
                                                    "return styleOf(p)",
     "1 3 4.5"},
    {"a cap name must be a string", "P.new():setLineStyle({})",
     "error: cannot convert argument #2 from table "
     "to std::string (current stackframe: 'setLineStyle' )"},
    {"clip against an empty path leaves an empty path",
     "local p = P.new() p:rect(0, 0, 10, 10) p:clip(P.new(), true) return p:isEmpty()", "true"},
    {"clip rounds half away from zero to hundredths",
     "local p, q = P.new(), P.new() p:rect(-0.125, -0.125, 10.125, 10) q:rect(-20, -20, 20, 20) "
     "p:clip(q, false) return p:getBounds()",
     "-0.13 -0.13 10.13 10"},
    {"clip leaves the other path as it was",
     "local p, q = P.new(), P.new() p:rect(0, 0, 10, 10) q:rect(5, 5, 20, 20) p:clip(q, true) "
     "return entries(q), '|', p:getBounds()",
     "1:5,5 2:20,5 2:20,20 2:5,20 79:0,0 | 5 5 10 10"},
    {"clip of a path with itself keeps its area",
     "local p = P.new() p:rect(0, 0, 10, 10) p:clip(p, true) return p:getBounds()", "0 0 10 10"},
    {"clip without its boolean raises the bool error for argument 3",
     "local p, q = P.new(), P.new() p:clip(q)",
     "error: cannot convert argument #3 from no "
     "value to bool (current stackframe: 'clip' )"},
    {"clip checks the boolean before the path", "local p = P.new() p:clip(1, 1)",
     "error: cannot convert argument #3 from number "
     "to bool (current stackframe: 'clip' )"},
    {"clip takes a Path", "local p = P.new() p:clip(T.new(), true)",
     "error: cannot convert argument #2 from "
     "userdata to Path (current stackframe: 'clip' )"},
    {"strokePath outlines a line with butt caps",
     "local p = P.new() p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(10) return p:getBounds()", "0 -5 100 5"},
    {"a stroke stroked again strokes the outline of the first",
     "local p = P.new() p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(10) p:strokePath(2) return p:getBounds()",
     "-1 -6 101 6"},
    {"strokePath keeps the style and dashes", "local p = P.new() p:setLineStyle('round') p:setLineDash(3, 1) "
                                              "p:moveTo(0, 0) p:lineTo(9, 0) p:strokePath(2) "
                                              "local cap, join, limit = styleOf(p) return cap, join, limit, dashOf(p)",
     "2 0 1 0 3 1"},
    {"a dash pattern of offset only strokes solid",
     "local p = P.new() p:setLineDash(5) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) return entries(p)",
     "1:0,1 2:0,-1 2:100,-1 2:100,1 111:0,0"},
    {"a deleted path refuses its methods",
     "local p = P.new() p:delete() return pcall(function() return p:isEmpty() end)",
     "false cannot convert argument #1 from "
     "userdata to Path (current stackframe: 'isEmpty' )"},
};

// Like ScriptCase, with the expected text on standard error added, since some of these inputs are
// refused with a report and others are handled silently.
struct BoundedCase {
    const char* why;
    const char* chunk;
    // What the chunk returns. Where the exact outline does not matter, the chunk reduces it to a
    // comparison, such as fewer than 10000 points.
    const char* expected;
    // Compared as a whole, so an empty text means that nothing may be reported.
    const char* stderrText;
};

}  // namespace

// Objects are checked for kind and for life on every call: a Path passed as a Transform and a
// deleted Transform fail with the same conversion error, whether they are the receiver or an
// argument. Only delete is lenient and accepts a second call or a number without complaint.
TEST(KanloGeometry, TransformCases)
{
    // The rotation cases print through fmt, because sines and cosines seldom come out as exact
    // decimals. The others compare plain numbers, which are small integers and therefore exact.
    // The singular matrix 1 2 2 4 has the determinant 1 * 4 - 2 * 2 = 0, and its inverse is only
    // required to contain something infinite or not a number.
    runCases(std::begin(kTransformCases), std::end(kTransformCases));
}

// Relative drawing depends on the last entry. After close, rect or roundedRect that entry is the
// closing one, which has no point, so getLast gives 0 0 and lineRel behaves as if absolute. A
// relative curve must read the last point once, before it appends: from (10, 10) the offsets 1, 2
// and 3, 4 give (11, 12) and (13, 14), not a second point counted from the first. Appending a path
// to itself needs the same care, as its entries grow while they are being copied.
TEST(KanloGeometry, PathCases)
{
    // Several results can be checked by hand. A stroke of width 10 reaches 5 to each side, and
    // stroking its outline with width 2 adds 1 all round, so 0 -5 100 5 becomes -1 -6 101 6. The
    // curve with control points at height 100 peaks at 75, three quarters of it. Clipping works in
    // hundredths, so -0.125 is -12.5 hundredths and becomes -0.13. The argument errors fix the
    // order of conversion as well: fixed arguments are read from the last to the first, which is
    // why clip(1, 1) complains about its boolean.
    runCases(std::begin(kPathCases), std::end(kPathCases));
}

// Each argument of setLineStyle stands alone. A name that is not known is reported and leaves its
// own setting as it was, while the miter limit in the same call still takes effect.
TEST(KanloGeometry, UnknownCapAndJoinNamesAreReportedAndIgnored)
{
    GeometryState lua;
    // Begins before the chunk, because all four reports come from this one run.
    testing::internal::CaptureStderr();
    // Names are compared with case.
    const std::string styles = lua.run("local p = P.new() p:setLineStyle('round', 'bevel', 2) "
                                       "p:setLineStyle('dotted', 'sharp', 3) p:setLineStyle('Butt', 'MITER') "
                                       "return styleOf(p)");
    // The cap is looked at before the join in each call, which gives the order of the lines.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unmatched cap: dotted\nunmatched join: sharp\nunmatched cap: Butt\nunmatched join: MITER\n");
    // Cap 2 and join 3 remain from round and bevel in the first call. The limit 3 comes from the
    // second call, whose names were refused, and the third call gives no limit and leaves it.
    EXPECT_EQ(styles, "2 3 3");
}

// Scripts may reach a class through the module or through the registry, and both must lead to the
// same table, not to two equal ones.
TEST(KanloGeometry, ClassTablesLiveInTheModuleAndTheRegistry)
{
    GeometryState lua;
    // Tables compare by identity in Lua, so the first four results prove that there is only one of
    // each. The remaining ones look at the types: the classes have a constructor and a finalizer,
    // and an object finds its methods but not new, so no object can be built from another object.
    EXPECT_EQ(lua.run("local r, k = debug.getregistry(), require 'Kanlo' "
                      "return r.Transform == T, r.Path == P, k.Transform == T, k.Path == P, "
                      "type(T.new), type(P.new), type(T.__gc), type(P.__gc), "
                      "P.new().new, type(P.new().delete), type(T.new().transform)"),
              "true true true true function function function function nil function function");
}

// The inputs are chosen to make a direct computation endless, enormous or undefined. Each one must
// end soon, with a usable result or an empty path, and with precisely the expected report.
TEST(KanloGeometry, DegenerateInputEndsInBoundedTime)
{
    // The outline of a line from (0, 0) to (100, 0) stroked 2 wide: four corners, 1 above and 1
    // below, and a closing entry. A dash pattern that cannot be used must give exactly this, as if
    // none had been set.
    const char* const solidLine = "1:0,1 2:0,-1 2:100,-1 2:100,1 111:0,0";
    // The limit follows from clipping in hundredths: 21474836 * 100 is 2147483600, just below
    // 2147483647, the largest signed 32-bit integer. The string must outlive the table, whose rows
    // keep only pointers to its text.
    const std::string clipMessage = "clip: a coordinate is not finite or beyond ±21474836, the path is left empty\n";
    // A pattern is refused when its length is zero, negative, not a number or infinite, or when
    // the path would need too many periods: 1e-9 and 1e-9 would repeat 50 billion times along 100
    // units. In the case of 16 pairs the only lengths above 0 are in the seventeenth, so a solid
    // line shows that it was left out. The offset 4e12 is a whole number of periods of 3 + 1 and
    // must give the same outline as the offset 4. Curves are held within 2^30 units, while their
    // finite end points still count.
    const BoundedCase cases[] = {
        {"a singular transform before clip",
         "local p, q, t = P.new(), P.new(), T.new() p:moveTo(0, 0) p:curve4(0, 10, 10, 10, 10, 0) p:close() "
         "q:rect(-5, -5, 20, 20) t:set(1, 2, 2, 4, 0, 0) t:invert() p:transform(t) p:clip(q, true) "
         "return entries(p)",
         "none", clipMessage.c_str()},
        {"a clip path under a singular transform",
         "local p, q, t = P.new(), P.new(), T.new() p:rect(0, 0, 10, 10) q:rect(-5, -5, 20, 20) "
         "t:set(0, 0, 0, 0, 0, 0) t:invert() q:transform(t) p:clip(q, false) return entries(p)",
         "none", clipMessage.c_str()},
        {"rectangles at +-1e300 clipped",
         "local p, q = P.new(), P.new() p:rect(-1e300, -1e300, 1e300, 1e300) q:rect(0, 0, 10, 10) "
         "p:clip(q, true) return entries(p)",
         "none", clipMessage.c_str()},
        {"a rectangle clipped by one at +-1e300",
         "local p, q = P.new(), P.new() p:rect(0, 0, 10, 10) q:rect(-1e300, -1e300, 1e300, 1e300) "
         "p:clip(q, true) return entries(p)",
         "none", clipMessage.c_str()},
        {"the largest coordinates Clipper takes are kept",
         "local p, q = P.new(), P.new() p:rect(-21474836, -21474836, 21474836, 21474836) "
         "q:rect(-21474836, 0, 0, 21474836) p:clip(q, true) return p:getBounds()",
         "-21474836 0 0 21474836", ""},
        {"a zero-length dash pattern strokes solid",
         "local p = P.new() p:setLineDash(0, 0) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) return entries(p)",
         solidLine, ""},
        {"a zero-length dash pattern with an offset strokes solid",
         "local p = P.new() p:setLineDash(0, 0, 0, 0, 3) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) "
         "return entries(p)",
         solidLine, ""},
        {"a pattern adding up to less than 0 strokes solid",
         "local p = P.new() p:setLineDash(3, -4) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) return entries(p)",
         solidLine, ""},
        {"a pattern adding up to no number strokes solid",
         "local p = P.new() p:setLineDash(0/0, 1) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) "
         "return entries(p)",
         solidLine, ""},
        {"a pattern adding up to infinity strokes solid",
         "local p = P.new() p:setLineDash(1, math.huge) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) "
         "return entries(p)",
         solidLine, ""},
        {"a period a million times too short for the path strokes solid",
         "local p = P.new() p:setLineDash(1e-9, 1e-9) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) "
         "return entries(p)",
         solidLine, ""},
        {"only the first 16 pairs count",
         "local p = P.new() p:setLineDash(0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, "
         "0,0, 0,0, 5,5) p:moveTo(0, 0) p:lineTo(100, 0) p:strokePath(2) return entries(p)",
         solidLine, ""},
        {"an offset of a trillion periods lands where a whole period does",
         "local p, q = P.new(), P.new() p:setLineDash(3, 1, 4e12) q:setLineDash(3, 1, 4) "
         "for _, r in ipairs({p, q}) do r:moveTo(0, 0) r:lineTo(10, 0) r:strokePath(2) end "
         "return entries(p) == entries(q), (select(3, p:getBounds()))",
         "true 10", ""},
        {"an infinite offset counts as 0: every line starts the pattern afresh",
         "local p, q = P.new(), P.new() p:setLineDash(3, 1, math.huge) q:setLineDash(3, 1) "
         "for _, r in ipairs({p, q}) do r:moveTo(0, 0) r:lineTo(10, 0) r:moveTo(0, 5) r:lineTo(10, 5) "
         "r:strokePath(2) end "
         "return entries(p) == entries(q)",
         "true", ""},
        {"a curve through a point that is not a number",
         "local p = P.new() p:moveTo(0, 0) p:curve4(0/0, 5, 10, 10, 20, 0) local x1, y1, x2, y2 = p:getBounds() "
         "p:strokePath(2) return x1, x2, p:isEmpty()",
         "0 20 false", ""},
        {"a curve starting at a point that is not a number",
         "local p = P.new() p:moveTo(0/0, 0) p:curve3(5, 10, 20, 0) p:strokePath(2) return p:isEmpty()", "false", ""},
        {"a curve reaching 1e300",
         "local p = P.new() p:moveTo(0, 0) p:curve4(1e300, 5, -1e300, 10, 20, 0) local x1, y1, x2, y2 = p:getBounds() "
         "return x1 >= -2^30, x2 <= 2^30",
         "true true", ""},
        {"a corner radius of 1e20 keeps a bounded arc",
         "local p = P.new() p:roundedRect(0, 0, 10, 10, 1e20) return #points(p) < 10000",
         "true", ""},
        {"corner radii that are not numbers",
         "local p = P.new() p:roundedRect(0, 0, 10, 10, 0/0, math.huge, -math.huge, 1e300) return p:isEmpty()",
         "false", ""},
        {"a round stroke a trillion units wide",
         "local p = P.new() p:setLineStyle('round', 'round') p:moveTo(0, 0) p:lineTo(10, 0) p:lineTo(10, 10) "
         "p:strokePath(1e12) return #points(p) < 100000",
         "true", ""},
    };
    // Shared by all cases, so an input that damaged the state would also show in the cases after
    // it.
    GeometryState lua;
    for (const BoundedCase& c : cases) {
        SCOPED_TRACE(c.why);
        // Opened for each case, so a report is charged to the input that caused it. None of the
        // checks below returns early, and the capture is closed in every round.
        testing::internal::CaptureStderr();
        // The steady clock is not moved by changes to the system time, which could otherwise fail
        // a fast case or hide a slow one.
        const auto start = std::chrono::steady_clock::now();
        // Kept in a variable, so that the time is taken before the capture is read and the results
        // are compared.
        const std::string result = lua.run(c.chunk);
        // Five seconds is far more than such small paths need, even on a busy machine; the limit
        // is there to find work that grows with the size of the numbers, not to measure speed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
        // Compared last and without stopping, so a wrong result does not keep the following inputs
        // from being tried.
        EXPECT_EQ(result, c.expected);
    }
}
