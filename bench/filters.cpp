// Page filters on a 300 dpi A4 gray page beside independent peers:
// Floyd–Steinberg against netpbm's `pamditherbw -fs`, the 3 x 3 median
// against ImageMagick's `-statistic Median 3x3` and the quarter turn against
// `-rotate 90` (one thread); our smoothing, sharpening and bilevel conversions
// without a peer.
//
// Every side is a program reading the page from the same PGM file and writing
// the result to another: ours is pagestep. The quarter turn alone is also
// timed in this process on a colour page and on one of four times its pixels,
// whose time should be four times as long.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "processing/Rotate.hpp"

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
    benchProgram("ours/quarter turn", {pagestep(), "turn-90", in, out + "ours-turn.pgm"});
    benchProgram("peer/convert -rotate 90", {"convert", in, "-rotate", "90", "pgm:" + out + "peer-turn.pgm"});
    Image colour = scannedPage(3), larger = scannedPage(3, 2 * kA4Width, 2 * kA4Height);
    benchInProcess("ours/rot90 A4 colour", [&] { rot90(colour, 90); return true; });
    benchInProcess("ours/rot90 4 x A4 colour", [&] { rot90(larger, 90); return true; });
    for (const char* step : {"smooth", "sharpen", "bilevelize", "bilevelize2"})
        benchProgram(std::string("ours/") + step, {pagestep(), step, in, out + step + ".pgm"});

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit gray), ours / peer:\n", kA4Width, kA4Height);
    printComparison(c, "Floyd-Steinberg vs pamditherbw -fs", "ours/Floyd-Steinberg 2 shades", "peer/pamditherbw -fs");
    printComparison(c, "median 3x3 vs ImageMagick", "ours/median radius 1", "peer/convert -statistic Median 3x3");
    printComparison(c, "quarter turn vs ImageMagick", "ours/quarter turn", "peer/convert -rotate 90");
    printInProcessComparison(c, "quarter turn of a colour page at 4 x the pixels, against A4 (4.0 is linear)",
                             "ours/rot90 4 x A4 colour", "ours/rot90 A4 colour");
    return 0;
}
