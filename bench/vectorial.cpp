// Filling 10,000 random anti-aliased polygons on a 2000 x 2000 drawing
// surface, timed beside cairo filling the same polygons in the same colours
// on an image surface of the same size.
//
// Both run in this process: ours through Vectorial's fillPath (source-over,
// non-zero rule), cairo through its default anti-aliasing. Each polygon has
// 3 to 8 corners within a box of up to 200 pixels and a translucent colour.

#include "drawing/Vectorial.hpp"
#include "drawing/XPath.hpp"

#include "support/PeerBench.hpp"

#include "lauxlib.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kSide = 2000;
constexpr int kPolygons = 10000;
constexpr int kMaxCorners = 8;
constexpr double kMaxExtent = 200;

struct Polygon {
    std::vector<double> xy;
    double r, g, b, a;
};

double unit(uint32_t& seed)
{
    return (nextNoise(seed) >> 8) / double(1 << 24);
}

std::vector<Polygon> makePolygons()
{
    std::vector<Polygon> polygons(kPolygons);
    uint32_t seed = 7;
    for (Polygon& p : polygons) {
        const double x0 = unit(seed) * (kSide - kMaxExtent), y0 = unit(seed) * (kSide - kMaxExtent);
        const double extent = 20 + unit(seed) * (kMaxExtent - 20);
        const int corners = 3 + int(unit(seed) * (kMaxCorners - 2));
        for (int i = 0; i < corners; ++i) {
            p.xy.push_back(x0 + unit(seed) * extent);
            p.xy.push_back(y0 + unit(seed) * extent);
        }
        p.r = unit(seed), p.g = unit(seed), p.b = unit(seed), p.a = 0.3 + 0.6 * unit(seed);
    }
    return polygons;
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    const std::vector<Polygon> polygons = makePolygons();
    lua_State* L = luaL_newstate();  // fillPath reads no optional arguments from its empty stack

    benchInProcess("ours/Vectorial fillPath", [&] {
        Vectorial surface(L, kSide, kSide);
        for (const Polygon& p : polygons) {
            XPath path;
            path.move_to(p.xy[0], p.xy[1]);
            for (size_t i = 2; i < p.xy.size(); i += 2)
                path.line_to(p.xy[i], p.xy[i + 1]);
            path.close();
            surface.color(p.r, p.g, p.b, p.a);
            surface.fillPath(L, path);
        }
        benchmark::DoNotOptimize(surface.pixels->data);
        return true;
    });
    benchInProcess("peer/cairo fill", [&] {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
        cairo_t* cr = cairo_create(surface);
        for (const Polygon& p : polygons) {
            cairo_move_to(cr, p.xy[0], p.xy[1]);
            for (size_t i = 2; i < p.xy.size(); i += 2)
                cairo_line_to(cr, p.xy[i], p.xy[i + 1]);
            cairo_close_path(cr);
            cairo_set_source_rgba(cr, p.r, p.g, p.b, p.a);
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return drawn;
    });

    Collector c;
    runBenchmarks(c);
    lua_close(L);

    std::printf("\n%d random anti-aliased polygons on %d x %d, ours / peer:\n", kPolygons, kSide, kSide);
    printInProcessComparison(c, "fill vs cairo", "ours/Vectorial fillPath", "peer/cairo fill");
    return 0;
}
