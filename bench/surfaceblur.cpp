// Blurring a 4000 x 4000 drawing surface with radius 10 (AGG's stack blur),
// timed beside ImageMagick's -blur 0x5 (a Gaussian of sigma 5, which a
// radius-10 stack blur approximates) on a surface of the same size.
//
// Both sides are whole programs. Ours is the Lua interpreter running a script
// that makes the surface in memory and blurs it; ImageMagick's convert reads
// the same pixels from a raw RGBA file and writes the result to another, so
// its side also carries 64 MB of reading and writing each way. Its run that
// only converts the file is shown beside it, as its own comparison: nothing
// is subtracted.

#include "drawing/Vectorial.hpp"

#include "support/PeerBench.hpp"

#include "lauxlib.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kSide = 4000;
constexpr int kRadius = 10;

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    const ScratchDir scratch;
    const std::string in = scratch.file("in.rgba"), out = scratch.file("out.rgba"), script = scratch.file("blur.lua");
    {
        // A new surface's byte pattern, as ImageMagick gets it too.
        lua_State* L = luaL_newstate();
        const Vectorial pattern(L, kSide, kSide);
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(pattern.pixels->data), std::streamsize(kSide) * kSide * 4);
        lua_close(L);
        std::ofstream lua(script);
        lua << "local K = require 'Kanlo'\n"
               "local surface = K.Vectorial.newTemporary2("
            << kSide << ", " << kSide << ")\n"
            << "surface:blur(" << kRadius << ")\n";
    }
    const std::string size = std::to_string(kSide) + "x" + std::to_string(kSide);

    benchProgram("ours/Vectorial blur 10", {luaInterpreter(), script});
    benchProgram("peer/convert -blur 0x5",
                 {"convert", "-size", size, "-depth", "8", "rgba:" + in, "-blur", "0x5", "rgba:" + out});
    benchProgram("peer/convert (read and write only)",
                 {"convert", "-size", size, "-depth", "8", "rgba:" + in, "rgba:" + out});

    Collector c;
    runBenchmarks(c);

    std::printf("\nBlur of a %d x %d RGBA surface, ours (stack blur, radius %d) / ImageMagick:\n", kSide, kSide,
                kRadius);
    printComparison(c, "blur vs convert -blur 0x5", "ours/Vectorial blur 10", "peer/convert -blur 0x5");
    printComparison(c, "blur vs convert reading and writing only", "ours/Vectorial blur 10",
                    "peer/convert (read and write only)");
    return 0;
}
