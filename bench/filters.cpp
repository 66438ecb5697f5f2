// Page filters on a 300 dpi A4 gray page beside independent peers:
// Floyd–Steinberg against netpbm's `pamditherbw -fs`, the 3 x 3 median
// against ImageMagick's `-statistic Median 3x3` (one thread); our smoothing,
// sharpening and bilevel conversions without a peer.
//
// Every side is a program reading the page from the same PGM file and writing
// the result to another: ours is pagestep.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include "support/PeerBench.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerStandardCodecs();
    setenv("MAGICK_THREAD_LIMIT", "1", 1);  // ImageMagick, like ours, on one core
    const ScratchDir dir;
    const std::string in = dir.file("page.pgm"), out = dir.file("out-");
    Image page = scannedPage(1);
    if (dir.path().empty() || !ImageCodec::Write(in, page, 75, "")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }

    benchProgram("ours/Floyd-Steinberg 2 shades", {pagestep(), "floyd-steinberg", in, out + "ours-fs.pgm"});
    benchProgram("peer/pamditherbw -fs", {"pamditherbw", "-fs", in}, out + "peer-fs.pbm");
    benchProgram("ours/median radius 1", {pagestep(), "median", in, out + "ours-median.pgm"});
    benchProgram("peer/convert -statistic Median 3x3",
                 {"convert", in, "-statistic", "Median", "3x3", "pgm:" + out + "peer-median.pgm"});
    for (const char* step : {"smooth", "sharpen", "bilevelize", "bilevelize2"})
        benchProgram(std::string("ours/") + step, {pagestep(), step, in, out + step + ".pgm"});

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit gray), ours / peer:\n", kA4Width, kA4Height);
    printComparison(c, "Floyd-Steinberg vs pamditherbw -fs", "ours/Floyd-Steinberg 2 shades", "peer/pamditherbw -fs");
    printComparison(c, "median 3x3 vs ImageMagick", "ours/median radius 1", "peer/convert -statistic Median 3x3");
    return 0;
}
