// Blurring a 4000 x 4000 drawing surface with radius 10 (AGG's stack blur),
// timed beside ImageMagick's -blur 0x5 (a Gaussian of sigma 5, which a
// radius-10 stack blur approximates) on the same pixels.
//
// ImageMagick runs as a program on a raw RGBA file, so its time includes
// starting the program and reading and writing the file; its baseline run
// only converts the file, and the ratio is printed both ways.

#include "drawing/Vectorial.hpp"

#include "support/PeerBench.hpp"

#include "lauxlib.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kSide = 4000;
constexpr double kRadius = 10;

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    lua_State* L = luaL_newstate();
    // The new surface's byte pattern, as ImageMagick gets it too.
    const Vectorial pattern(L, kSide, kSide);
    ScratchDir scratch;
    const std::string in = scratch.file("in.rgba"), out = scratch.file("out.rgba");
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(pattern.pixels->data), std::streamsize(kSide) * kSide * 4);
    }
    const std::string size = " -size " + std::to_string(kSide) + "x" + std::to_string(kSide) + " -depth 8 rgba:";

    timeMs("ours/Vectorial blur 10", [&](benchmark::State& s) {
        for (auto _ : s) {
            s.PauseTiming();
            Vectorial surface(L, kSide, kSide);
            s.ResumeTiming();
            surface.blur(kRadius);
            benchmark::DoNotOptimize(surface.pixels->data);
        }
    });
    timeMs("peer/convert -blur 0x5",
           [&](benchmark::State& s) { runCommand(s, "convert" + size + in + " -blur 0x5 rgba:" + out); });
    timeMs("peer/convert (read and write only)",
           [&](benchmark::State& s) { runCommand(s, "convert" + size + in + " rgba:" + out); });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();
    lua_close(L);

    std::printf("\nBlur of a %d x %d RGBA surface, ours (stack blur, radius %g) / ImageMagick:\n", kSide, kSide,
                kRadius);
    printRatio(c, "vs convert -blur 0x5", "ours/Vectorial blur 10", "peer/convert -blur 0x5",
               "peer/convert (read and write only)");
    return 0;
}
