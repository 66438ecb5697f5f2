// Transform and Path judged by independent tools: matrix results against
// the matrix algebra computed apart in Python; path bounds, stroke extents
// and clipped fills against cairo; filled paths against rsvg-convert's
// renders of the same SVG path data.

#include "drawing/Transform.hpp"
#include "drawing/XPath.hpp"

#include "Pictures.hpp"
#include "TestSupport.hpp"

#include "lauxlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using testsupport::quoted;

namespace {

// Debian's interpreter, where python3-cairo is installed.
const char* const kPython = "/usr/bin/python3";

// The judge's side: SVG-like path commands into cairo paths (quadratic
// curves raised to cubic ones, elliptical arcs through their centre form),
// then cairo's path extents, stroke extents, or a clipped fill as PGM.
const char* const kJudge = R"PY(
import cairo, json, math, sys

def arc_centre(x1, y1, rx, ry, phi, large, sweep, x2, y2):
    # The endpoint-to-centre conversion of SVG arcs, radii scaled up when
    # they cannot span the two points.
    rx, ry = abs(rx), abs(ry)
    c, s = math.cos(phi), math.sin(phi)
    dx, dy = (x1 - x2) / 2, (y1 - y2) / 2
    x1p, y1p = c * dx + s * dy, -s * dx + c * dy
    lam = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry)
    if lam > 1:
        rx, ry = rx * math.sqrt(lam), ry * math.sqrt(lam)
    num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p
    den = rx * rx * y1p * y1p + ry * ry * x1p * x1p
    k = math.sqrt(max(0.0, num / den))
    if large == sweep:
        k = -k
    cxp, cyp = k * rx * y1p / ry, -k * ry * x1p / rx
    cx = c * cxp - s * cyp + (x1 + x2) / 2
    cy = s * cxp + c * cyp + (y1 + y2) / 2
    def angle(ux, uy, vx, vy):
        return math.atan2(ux * vy - uy * vx, ux * vx + uy * vy)
    ux, uy = (x1p - cxp) / rx, (y1p - cyp) / ry
    vx, vy = (-x1p - cxp) / rx, (-y1p - cyp) / ry
    t1, dt = angle(1, 0, ux, uy), angle(ux, uy, vx, vy)
    if not sweep and dt > 0:
        dt -= 2 * math.pi
    elif sweep and dt < 0:
        dt += 2 * math.pi
    return cx, cy, rx, ry, t1, dt

def build(ctx, cmds):
    ctx.new_path()
    for c in cmds:
        op, a = c[0], c[1:]
        if op == 'M':
            ctx.move_to(*a)
        elif op == 'L':
            ctx.line_to(*a)
        elif op == 'C':
            ctx.curve_to(*a)
        elif op == 'Q':
            x0, y0 = ctx.get_current_point()
            qx, qy, x, y = a
            ctx.curve_to(x0 + 2 * (qx - x0) / 3, y0 + 2 * (qy - y0) / 3,
                         x + 2 * (qx - x) / 3, y + 2 * (qy - y) / 3, x, y)
        elif op == 'A':
            rx, ry, deg, large, sweep, x, y = a
            x0, y0 = ctx.get_current_point()
            phi = math.radians(deg)
            cx, cy, rx, ry, t1, dt = arc_centre(x0, y0, rx, ry, phi, large, sweep, x, y)
            ctx.save()
            ctx.translate(cx, cy)
            ctx.rotate(phi)
            ctx.scale(rx, ry)
            (ctx.arc if dt > 0 else ctx.arc_negative)(0, 0, 1, t1, t1 + dt)
            ctx.restore()
        elif op == 'Z':
            ctx.close_path()
        elif op == 'R':
            x1, y1, x2, y2, r = a
            h = math.pi / 2
            ctx.move_to(x1 + r, y1)
            ctx.arc(x2 - r, y1 + r, r, -h, 0)
            ctx.arc(x2 - r, y2 - r, r, 0, h)
            ctx.arc(x1 + r, y2 - r, r, h, 2 * h)
            ctx.arc(x1 + r, y1 + r, r, 2 * h, 3 * h)
            ctx.close_path()

def context(w=1, h=1):
    return cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, w, h))

mode, data = sys.argv[1], json.loads(sys.argv[2])
if mode == 'extents':
    for cmds in data:
        ctx = context()
        build(ctx, cmds)
        print(*ctx.path_extents())
elif mode == 'stroke':
    caps = {'butt': cairo.LINE_CAP_BUTT, 'round': cairo.LINE_CAP_ROUND, 'square': cairo.LINE_CAP_SQUARE}
    joins = {'miter': cairo.LINE_JOIN_MITER, 'round': cairo.LINE_JOIN_ROUND, 'bevel': cairo.LINE_JOIN_BEVEL}
    for case in data:
        ctx = context()
        ctx.set_tolerance(0.01)
        ctx.set_line_width(case['width'])
        ctx.set_line_cap(caps[case['cap']])
        ctx.set_line_join(joins[case['join']])
        ctx.set_miter_limit(case['miter'])
        ctx.set_dash(case['dashes'], case['offset'])
        build(ctx, case['path'])
        print(*ctx.stroke_extents())
elif mode == 'clip':
    w, h = data['size']
    surface = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    ctx = cairo.Context(surface)
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if data['evenodd'] else cairo.FILL_RULE_WINDING)
    build(ctx, data['clip'])
    ctx.clip()
    build(ctx, data['subject'])
    ctx.fill()
    surface.flush()
    stride, pixels = surface.get_stride(), surface.get_data()
    with open(data['out'], 'wb') as out:
        out.write(b'P5\n%d %d\n255\n' % (w, h))
        out.write(bytes(255 - pixels[y * stride + x] for y in range(h) for x in range(w)))
elif mode == 'matrix':
    # Matrices as 3 x 3 rows; "followed by" is a product on the left.
    def mat(sx, shy, shx, sy, tx, ty):
        return [[sx, shx, tx], [shy, sy, ty], [0.0, 0.0, 1.0]]
    def mul(a, b):
        return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    def rotation(a):
        return mat(math.cos(a), math.sin(a), -math.sin(a), math.cos(a), 0, 0)
    def inverse(m):
        (a, b, c), (d, e, f), _ = m
        det = a * e - b * d
        return [[e / det, -b / det, (b * f - c * e) / det], [-d / det, a / det, (c * d - a * f) / det],
                [0.0, 0.0, 1.0]]
    for ops in data:
        m = mat(1, 0, 0, 1, 0, 0)
        for op in ops:
            name, a = op[0], op[1:]
            if name == 'set':
                m = mat(*a)
            elif name == 'rotate':
                m = mul(rotation(a[0]), m)
            elif name == 'scale':
                m = mul(mat(a[0], 0, 0, a[-1], 0, 0), m)
            elif name == 'translate':
                m = mul(mat(1, 0, 0, 1, a[0], a[1]), m)
            elif name == 'multiply':
                m = mul(mat(*a), m)
            elif name == 'invert':
                m = inverse(m)
        angle = math.atan2(m[1][0], m[0][0])
        u = mul(rotation(-angle), m)
        print(repr(m[0][0]), repr(m[1][0]), repr(m[0][1]), repr(m[1][1]), repr(m[0][2]), repr(m[1][2]),
              repr(m[0][0] * 3 - m[0][1] * 2 + m[0][2]), repr(m[1][0] * 3 - m[1][1] * 2 + m[1][2]),
              repr(angle), repr(u[0][0] + u[0][1]), repr(u[1][0] + u[1][1]))
)PY";

// The numbers of each line of `text`.
std::vector<std::vector<double>> numberLines(const std::string& text)
{
    // Reading a line stops at the first word that is not a number, so a blank or purely textual
    // line still yields a row, but an empty one. Callers compare the number of rows and values
    // before indexing them.
    std::vector<std::vector<double>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<double> numbers;
        for (double v; words >> v;)
            numbers.push_back(v);
        lines.push_back(numbers);
    }
    return lines;
}

// The judge's answer, one line of numbers per case of `json`.
std::vector<std::vector<double>> judgeNumbers(const testsupport::TempDir& dir, const std::string& mode,
                                              const std::string& json)
{
    // The script is written afresh into the caller's directory on each call, and the mode and data
    // reach it as two arguments. A failing run is reported with its output but does not end the
    // test, because a function that returns a value cannot use ASSERT.
    const std::string script = dir.file("judge.py");
    testsupport::writeFile(script, kJudge);
    const auto result =
        testsupport::run(std::string(kPython) + " " + quoted(script) + " " + mode + " " + quoted(json));
    EXPECT_EQ(result.status, 0) << result.output;
    return numberLines(result.output);
}

// "[a,b,...]" of the items, each written by `write`.
template <class Items, class Write>
std::string jsonArray(const Items& items, Write write)
{
    // The opening bracket makes the length 1, so the comma is skipped for the first item only; an
    // empty list gives "[]".
    std::string out = "[";
    for (const auto& item : items)
        out += (out.size() > 1 ? "," : "") + write(item);
    return out + "]";
}

// One command of a path: an SVG letter (R: a rounded rectangle
// x1, y1, x2, y2, r) and its numbers; arc angles in degrees, flags 0 or 1.
struct Command {
    char op;
    // The count is not checked where the numbers are used: M and L take 2, Q 4, C 6, A 7, R 5 and
    // Z none.
    std::vector<double> args;
};
// One Shape feeds the judge as JSON, rsvg-convert as SVG path data and XPath as method calls, so
// all of them draw from the same numbers.
typedef std::vector<Command> Shape;

// Seventeen significant digits bring a double back exactly, so rounding in the text cannot add to
// the differences being measured.
std::string number(double v)
{
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

std::string json(const Shape& shape)
{
    // A command such as M with 10 and 10 becomes ["M",10,10], the layout that the script's build
    // function unpacks.
    return jsonArray(shape, [](const Command& c) {
        std::string out = "[\"" + std::string(1, c.op) + "\"";
        for (double v : c.args)
            out += "," + number(v);
        return out + "]";
    });
}

std::string svgPathData(const Shape& shape)
{
    std::string d;
    for (const Command& c : shape) {
        const auto& a = c.args;
        if (c.op == 'R') {
            // SVG has no rounded rectangle command, so the shape is spelled out from (x1 + r, y1)
            // clockwise: four straight edges, each followed by a quarter arc with sweep flag 1.
            // The direction matters under the non-zero rule when another figure lies inside.
            const double x1 = a[0], y1 = a[1], x2 = a[2], y2 = a[3], r = a[4];
            const std::string arc = " A " + number(r) + " " + number(r) + " 0 0 1 ";
            d += "M " + number(x1 + r) + " " + number(y1) + " H " + number(x2 - r) + arc + number(x2) + " " +
                 number(y1 + r) + " V " + number(y2 - r) + arc + number(x2 - r) + " " + number(y2) + " H " +
                 number(x1 + r) + arc + number(x1) + " " + number(y2 - r) + " V " + number(y1 + r) + arc +
                 number(x1 + r) + " " + number(y1) + " Z ";
            continue;
        }
        // The remaining letters are already SVG commands with their numbers in SVG order, so they
        // are copied as they stand; Z simply has no numbers.
        d += std::string(1, c.op);
        for (double v : a)
            d += " " + number(v);
        d += " ";
    }
    return d;
}

void build(XPath& path, const Shape& shape, lua_State* L)
{
    // Mirrors the build function in the script, so a new command letter has to be added in both,
    // and in svgPathData if it is not plain SVG. Arc angles are stored in degrees as SVG has them,
    // while arc_to is given radians. The Lua state is needed for rounded_rect alone.
    for (const Command& c : shape) {
        const auto& a = c.args;
        switch (c.op) {
        case 'M': path.move_to(a[0], a[1]); break;
        case 'L': path.line_to(a[0], a[1]); break;
        case 'C': path.curve4(a[0], a[1], a[2], a[3], a[4], a[5]); break;
        case 'Q': path.curve3(a[0], a[1], a[2], a[3]); break;
        case 'A': path.arc_to(a[0], a[1], a[2] * std::numbers::pi / 180, a[3] != 0, a[4] != 0, a[5], a[6]); break;
        case 'Z': path.close(); break;
        case 'R': path.rounded_rect(L, a[0], a[1], a[2], a[3], a[4]); break;
        }
    }
}

// A Lua state for the operations that push their results.
class ResultState
{
public:
    // The object owns the Lua state and closes it on destruction; copying is disabled because two
    // owners would close it twice.
    ResultState() : L(luaL_newstate()) {}
    ~ResultState() { lua_close(L); }
    ResultState(const ResultState&) = delete;
    ResultState& operator=(const ResultState&) = delete;

    // The numbers `op` pushes (it returns their count).
    template <class Op>
    std::vector<double> results(Op op)
    {
        // The stack is emptied first so that the results start at index 1, where the loop reads
        // them. An operation that puts arguments on the stack itself leaves those at the bottom,
        // so its return values cannot be collected this way.
        lua_settop(L, 0);
        const int n = op(L);
        std::vector<double> out;
        for (int i = 1; i <= n; ++i)
            out.push_back(lua_tonumber(L, i));
        lua_settop(L, 0);
        return out;
    }

    // Open to callers because build needs a state outside of results().
    lua_State* const L;
};

// A gray picture of w * h bytes, row by row without padding, 0 being black.
struct Gray {
    int w = 0, h = 0;
    std::vector<unsigned char> pixels;
};

Gray readPgm(const std::string& bytes)
{
    Gray g;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> g.w >> g.h >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow a first pixel whose value happens to be a whitespace code.
    in.get();
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(maxval, 255);
    // The stream is used only for the header; the pixels are copied from the string behind the
    // position it has reached.
    const size_t offset = size_t(in.tellg());
    g.pixels.assign(bytes.begin() + long(offset), bytes.end());
    EXPECT_EQ(g.pixels.size(), size_t(g.w) * g.h);
    return g;
}

Gray grayOf(Image& image)
{
    // Taking the detour through the PNM writer gives our image the same form as the judges'
    // output.
    return readPgm(pictures::pnm(image));
}

double meanDifference(const Gray& a, const Gray& b)
{
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    // Pictures that cannot be compared score the largest possible difference, so an upper limit in
    // the caller fails as well.
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    // The result is in gray levels per pixel. On a 120 x 120 canvas the limit of 1.5 used below is
    // a total of 21600 levels, or about 84 pixels turned from black to white.
    return sum / double(a.pixels.size());
}

// The path filled into a white gray image in black.
Image filled(XPath& path, int w, int h, bool evenOdd)
{
    // The canvas starts white and the path is drawn black, which matches both judges. The identity
    // transform and a scale of 1 keep path units equal to pixels.
    Image image = pictures::blank(w, h, 1, 8, 255);
    ScanlineRasterizer ras;
    ras.clip_box(0, 0, w, h);
    ras.filling_rule(evenOdd ? agg::fill_even_odd : agg::fill_non_zero);
    rasterizePath(ras, path, Transform(), 1);
    pictures::renderBlack(ras, image);
    return image;
}

// Shapes of the render and clip judges, on a 120 x 120 canvas.
const Shape kCurves = {{'M', {10, 10}}, {'C', {80, -10, 130, 60, 60, 70}}, {'Q', {20, 110, 10, 60}}, {'Z', {}},
                       {'M', {30, 30}}, {'C', {60, 20, 70, 40, 50, 55}}, {'Q', {35, 65, 30, 30}}, {'Z', {}}};
// The chord of 80 is too long for radii 40 and 30 at 20 degrees, so both grow by about 1.045 and
// the arcs become the two halves of an ellipse around (60, 60). The inner square runs in the same
// direction: non-zero fills it, even-odd leaves it open.
const Shape kArcs = {{'M', {20, 60}}, {'A', {40, 30, 20, 1, 1, 100, 60}}, {'A', {40, 30, 20, 0, 1, 20, 60}},
                     {'Z', {}}, {'M', {40, 40}}, {'L', {80, 40}}, {'L', {80, 80}}, {'L', {40, 80}}, {'Z', {}}};
// Rectangle and star both run clockwise, so the winding number is 1 around the star, 2 in its
// points and 3 in its central pentagon. Non-zero fills everything; even-odd cuts out the points
// but fills the pentagon.
const Shape kRoundedStar = {{'R', {10, 10, 110, 110, 20}}, {'M', {60, 15}}, {'L', {88, 100}}, {'L', {15, 45}},
                            {'L', {105, 45}}, {'L', {32, 100}}, {'Z', {}}};
// The five lines cross each other, and the central pentagon is wound twice: even-odd leaves a hole
// there.
const Shape kStar = {{'M', {60, 5}}, {'L', {95, 110}}, {'L', {5, 40}}, {'L', {115, 40}}, {'L', {25, 110}}, {'Z', {}}};
// The two arcs close an ellipse around (60, 60). The curves inside it form a lens from x = 45 to
// 75 that runs the same way, so it is wound twice and is open under even-odd.
const Shape kEllipse = {{'M', {8, 60}}, {'A', {52, 40, -15, 0, 1, 112, 60}}, {'A', {52, 40, -15, 0, 1, 8, 60}},
                        {'Z', {}}, {'M', {60, 40}}, {'Q', {90, 60, 60, 80}}, {'Q', {30, 60, 60, 40}}, {'Z', {}}};

}  // namespace

TEST(GeometryJudges, MatrixResultsFollowTheAlgebra)
{
    // Each sequence of operations, for the judge and for ours.
    const std::vector<std::vector<std::vector<double>>> sequences = {
        {{'r', 0.7}, {'s', 2, 3}, {'t', 5, -4}},
        {{'=', 1.5, 0.2, -0.3, 0.8, 10, 20}, {'m', 0.5, 1, -1, 0.5, 3, 4}},
        {{'=', 2, 1, 1, 3, 4, 5}, {'i'}},
        {{'r', -2.5}, {'t', 1, 2}, {'s', 0.5}, {'r', 1}, {'i'}},
        {{'s', -1, 1}, {'r', 0.3}, {'t', -7, 0.25}},
        {{'=', 0.3, -1.2, 2.2, 0.4, -3, 8}, {'r', 4}, {'s', 1.5, -0.5}, {'i'}},
    };
    // The order must match the string of letters below, since a letter's position there picks the
    // name sent to the judge.
    const char* const names[] = {"set", "rotate", "scale", "translate", "multiply", "invert"};
    const std::string letters = "=rstmi";
    // The operation letter is stored as the first double of each row and survives the conversion
    // to char and back. A row of 's', 2 and 3 is sent as ["scale",2,3].
    const std::string data = jsonArray(sequences, [&](const auto& ops) {
        return jsonArray(ops, [&](const auto& op) {
            std::string out = std::string("[\"") + names[letters.find(char(op[0]))] + "\"";
            for (size_t k = 1; k < op.size(); ++k)
                out += "," + number(op[k]);
            return out + "]";
        });
    });
    testsupport::TempDir dir;
    const auto expected = judgeNumbers(dir, "matrix", data);
    // This has to stop the test, since the loop below indexes the judge's rows by sequence number.
    ASSERT_EQ(expected.size(), sequences.size());

    ResultState state;
    for (size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(data);
        Transform t;
        for (const auto& op : sequences[i]) {
            // Skips the operation letter. For 'i' the pointer is one past the end, which is
            // allowed because nothing is read through it.
            const double* a = op.data() + 1;
            switch (char(op[0])) {
            case '=': t.set(a[0], a[1], a[2], a[3], a[4], a[5]); break;
            case 'r': t.rotate(a[0]); break;
            case 't': t.translate(a[0], a[1]); break;
            case 'i': t.invert(); break;
            case 'm': {
                // The second matrix takes effect after what has been collected so far, which is
                // why the judge multiplies it on the left.
                Transform m;
                m.set(a[0], a[1], a[2], a[3], a[4], a[5]);
                t.multiply(m);
                break;
            }
            case 's':
                // The vertical factor, when given, is script argument 3.
                state.results([&](lua_State* L) {
                    // Padding the stack to two entries puts the pushed factor at index 3. With a
                    // single factor index 3 stays empty, and the judge applies the same number to
                    // both axes.
                    lua_settop(L, 2);
                    if (op.size() > 2)
                        lua_pushnumber(L, a[1]);
                    return t.scale(L, a[0]);
                });
                break;
            }
        }
        // The values are joined in the order in which the judge prints them: six matrix entries,
        // the image of the point (3, -2), the rotation angle and two scale factors, eleven in all.
        std::vector<double> got = state.results([&](lua_State* L) { return t.get(L); });
        for (const auto& more : {state.results([&](lua_State* L) { return t.transform(L, 3, -2); }),
                                 state.results([&](lua_State* L) { return t.rotation(L); }),
                                 state.results([&](lua_State* L) { return t.scaling(L); })})
            got.insert(got.end(), more.begin(), more.end());
        ASSERT_EQ(got.size(), expected[i].size());
        // The tolerance is relative for values above 1 and absolute below, so results near zero do
        // not demand impossible precision.
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], expected[i][k], 1e-12 * std::max(1.0, std::abs(expected[i][k])))
                << "sequence " << i << " value " << k;
    }
}

TEST(GeometryJudges, BoundsOfCurvesAndArcsFollowCairosExtents)
{
    // The curves bend well short of their control points, so a box around the control points would
    // fail: the quadratic from (0, 0) over (50, 100) to (100, 0) reaches only y = 50. Four of the
    // arcs share their end points and radii and differ in the two flags, which select the four
    // possible arcs between them.
    const std::vector<Shape> shapes = {
        {{'M', {10, 10}}, {'C', {40, -30, 80, 90, 100, 20}}},
        {{'M', {0, 0}}, {'Q', {50, 100, 100, 0}}},
        {{'M', {5, 5}}, {'Q', {-40, 30, 20, 70}}, {'C', {90, 120, 130, -10, 60, 30}}},
        {{'M', {10, 50}}, {'A', {40, 25, 30, 0, 0, 70, 60}}},
        {{'M', {10, 50}}, {'A', {40, 25, 30, 0, 1, 70, 60}}},
        {{'M', {10, 50}}, {'A', {40, 25, 30, 1, 0, 70, 60}}},
        {{'M', {10, 50}}, {'A', {40, 25, 30, 1, 1, 70, 60}}},
        {{'M', {0, 0}}, {'A', {40, 30, -45, 0, 1, 100, 10}}},  // radii scaled up to span the points
    };
    testsupport::TempDir dir;
    const auto expected = judgeNumbers(dir, "extents", jsonArray(shapes, json));
    ASSERT_EQ(expected.size(), shapes.size());
    ResultState state;
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(json(shapes[i]));
        XPath path;
        build(path, shapes[i], state.L);
        // Both sides list the left and top extremes before the right and bottom ones, so the
        // values are compared by position.
        const std::vector<double> box = state.results([&](lua_State* L) { return path.getBounds(L); });
        ASSERT_EQ(expected[i].size(), 4u);
        // Flattened points lie on the curve, within AGG's tolerance of half a
        // unit from its extremes.
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(box[k], expected[i][k], 0.5) << "value " << k;
    }
}

TEST(GeometryJudges, StrokeBoundsFollowCairosStrokeExtents)
{
    // The turns are sharp but stay below the miter limit of 10. At (60, 100) the miter is about
    // 3.16 times the line width, so its tip lies some 19 units from the corner, and the three
    // joins give clearly different boxes.
    const Shape polyline = {{'M', {20, 20}}, {'L', {120, 40}}, {'L', {60, 100}}, {'L', {70, 30}}};
    // The name goes to the judge and the value into the path's field, so each pair has to mean the
    // same style.
    struct Style {
        const char* name;
        int value;
    };
    const Style caps[] = {{"butt", agg::butt_cap}, {"round", agg::round_cap}, {"square", agg::square_cap}};
    const Style joins[] = {{"miter", agg::miter_join}, {"round", agg::round_join}, {"bevel", agg::bevel_join}};
    struct Case {
        Style cap, join;
        std::vector<float> dashes;
        float offset;
    };
    // All nine pairs of cap and join are tried undashed, followed by two dashed cases.
    std::vector<Case> cases;
    for (const Style& cap : caps)
        for (const Style& join : joins)
            cases.push_back({cap, join, {}, 0});
    // The offset starts the pattern part of the way in: 5 into a dash of 30 leaves 25 for the
    // first one, and 12 into 45 leaves 33.
    cases.push_back({caps[0], joins[0], {30, 10}, 5});
    cases.push_back({caps[2], joins[2], {45, 20, 5, 20}, 12});

    // Width 12 and miter limit 10 are repeated in the path settings below; both places have to
    // change together.
    const std::string data = jsonArray(cases, [&](const Case& c) {
        return "{\"path\":" + json(polyline) + ",\"width\":12,\"miter\":10,\"cap\":\"" + c.cap.name +
               "\",\"join\":\"" + c.join.name + "\",\"dashes\":" + jsonArray(c.dashes, number) +
               ",\"offset\":" + number(c.offset) + "}";
    });
    testsupport::TempDir dir;
    const auto expected = judgeNumbers(dir, "stroke", data);
    ASSERT_EQ(expected.size(), cases.size());
    ResultState state;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.cap.name) + " " + c.join.name + (c.dashes.empty() ? "" : " dashed"));
        XPath path;
        build(path, polyline, state.L);
        // The style has to be complete before strokePath, which turns the line into its outline.
        // The bounds taken afterwards are therefore those of the stroke and not of the bare line.
        path.cap = c.cap.value;
        path.join = c.join.value;
        path.miterLimit = 10;
        path.dashes = c.dashes;
        path.dashOffset = c.offset;
        path.strokePath(12);
        const std::vector<double> box = state.results([&](lua_State* L) { return path.getBounds(L); });
        // Round caps and joins are approximated by short segments on both sides, so the boxes
        // agree only within a small margin.
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(box[k], expected[i][k], 0.2) << "value " << k;
    }
}

TEST(GeometryJudges, FillsMatchRsvgRendersOfTheSamePathData)
{
    testsupport::TempDir dir;
    ResultState state;
    const std::pair<const char*, const Shape*> shapes[] = {
        {"curves", &kCurves}, {"arcs", &kArcs}, {"rounded corners and a star", &kRoundedStar}};
    for (const auto& [name, shape] : shapes) {
        // Keeps the pictures of both rules, non-zero first, for the comparison after the inner
        // loop.
        std::vector<Gray> ours;
        for (bool evenOdd : {false, true}) {
            SCOPED_TRACE(std::string(name) + (evenOdd ? " even-odd" : " non-zero"));
            const std::string svg = dir.file("shape.svg"), png = dir.file("shape.png");
            testsupport::writeFile(
                svg, "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='120' viewBox='0 0 120 120'>"
                     "<path fill='black' fill-rule='" + std::string(evenOdd ? "evenodd" : "nonzero") + "' d='" +
                         svgPathData(*shape) + "'/></svg>");
            // The white background replaces SVG's transparent one, so uncovered pixels agree with
            // our canvas. The converters then turn the PNG into the gray PGM that readPgm parses
            // from the command's output.
            const auto rendered = testsupport::run("rsvg-convert -b white " + quoted(svg) + " -o " + quoted(png) +
                                                   " && pngtopnm " + quoted(png) + " | ppmtopgm");
            ASSERT_EQ(rendered.status, 0) << rendered.output;
            XPath path;
            build(path, *shape, state.L);
            Image image = filled(path, 120, 120, evenOdd);
            ours.push_back(grayOf(image));
            EXPECT_LE(meanDifference(ours.back(), readPgm(rendered.output)), 1.5);
        }
        // Each shape overlaps itself, so the two rules fill it differently.
        EXPECT_GT(meanDifference(ours[0], ours[1]), 10) << name;
    }
}

TEST(GeometryJudges, ClippedFillsMatchCairosFillUnderAClip)
{
    testsupport::TempDir dir;
    ResultState state;
    std::vector<Gray> ours;
    for (bool evenOdd : {false, true}) {
        SCOPED_TRACE(evenOdd ? "even-odd" : "non-zero");
        const std::string out = dir.file("clip.pgm");
        // In this mode the script prints no numbers, so the return value is dropped; its answer is
        // the PGM written to the path in the data. It inverts cairo's coverage so that filled
        // pixels are black, as in our pictures.
        judgeNumbers(dir, "clip",
                     "{\"size\":[120,120],\"evenodd\":" + std::string(evenOdd ? "true" : "false") +
                         ",\"subject\":" + json(kEllipse) + ",\"clip\":" + json(kStar) + ",\"out\":\"" + out +
                         "\"}");
        XPath subject, clip;
        build(subject, kEllipse, state.L);
        build(clip, kStar, state.L);
        // The rule covers both outlines, since the judge sets it once for its clip and its fill.
        subject.clip(clip, evenOdd);
        // The chosen rule was already used up in the clipping, so the resulting path is filled as
        // non-zero in both rounds.
        Image image = filled(subject, 120, 120, false);
        ours.push_back(grayOf(image));
        EXPECT_LE(meanDifference(ours.back(), readPgm(testsupport::readFile(out))), 1.5);
    }
    // The rules cut the star and the ellipse's inner lens differently, so a
    // clip that ignored its rule could not match both.
    EXPECT_GT(meanDifference(ours[0], ours[1]), 10);
}
