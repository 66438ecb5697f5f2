// Page filters on a 300 dpi A4 gray page, timed beside independent peers:
// Floyd–Steinberg against netpbm's `pamditherbw -fs`, the 3 x 3 median
// against ImageMagick's `-statistic Median 3x3` (one thread).
//
// The peers run as programs on a PGM file, so their times include starting
// the program and reading and writing the page; each has a baseline run that
// only reads and writes, and the ratios are printed both ways.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "processing/Bilevel.hpp"
#include "processing/Convolution.hpp"
#include "processing/Dither.hpp"
#include "processing/Median.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A4 at 300 dpi.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

Image makePage()
{
    Image page;
    page.spp = 1;
    page.bps = 8;
    page.resize(kWidth, kHeight, 0);
    uint8_t* p = page.getRawData();
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p[size_t(y) * kWidth + x] = textPageSample(x, y, kWidth, kHeight, nextNoise(seed));
    return page;
}

Image& page()
{
    static Image built = makePage();
    return built;
}


}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStandardCodecs();
    const ScratchDir dir;
    const std::string in = dir.file("page.pgm");
    if (dir.path().empty() || !ImageCodec::Write(in, page(), 75, "")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    const std::string quietIn = "'" + in + "'";

    const double sharpenKernel[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    timeMs("ours/FloydSteinberg 2 shades", [](benchmark::State& s) {
        runOnCopies(s, page(), [](Image& i) { FloydSteinberg(i, 2); });
    });
    timeMs("peer/pamditherbw -fs", [=](benchmark::State& s) {
        runCommand(s, "pamditherbw -fs " + quietIn + " > /dev/null");
    });
    timeMs("peer/pamtopnm (read and write only)", [=](benchmark::State& s) {
        runCommand(s, "pamtopnm " + quietIn + " > /dev/null");
    });
    timeMs("ours/median radius 1",
           [](benchmark::State& s) { runOnCopies(s, page(), [](Image& i) { median(i, 1); }); });
    timeMs("peer/convert -statistic Median 3x3", [=](benchmark::State& s) {
        runCommand(s, "MAGICK_THREAD_LIMIT=1 convert " + quietIn + " -statistic Median 3x3 pgm:- > /dev/null");
    });
    timeMs("peer/convert (read and write only)", [=](benchmark::State& s) {
        runCommand(s, "MAGICK_THREAD_LIMIT=1 convert " + quietIn + " pgm:- > /dev/null");
    });
    timeMs("ours/smooth 1", [](benchmark::State& s) { runOnCopies(s, page(), [](Image& i) { smooth(i, 1); }); });
    timeMs("ours/sharpen 3x3", [&](benchmark::State& s) {
        runOnCopies(s, page(), [&](Image& i) { convolution_matrix(i, sharpenKernel, 3, 3, 1); });
    });
    timeMs("ours/bilevelize 3 2.1", [](benchmark::State& s) {
        runOnCopies(s, page(), [](Image& i) { bilevelize(i, 0, 0, 0, 0, 3, 2.1); });
    });
    timeMs("ours/bilevelize2",
           [](benchmark::State& s) { runOnCopies(s, page(), [](Image& i) { bilevelize2(i); }); });

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit gray), ours / peer:\n", kWidth, kHeight);
    printRatio(collector, "Floyd-Steinberg vs pamditherbw -fs", "ours/FloydSteinberg 2 shades",
               "peer/pamditherbw -fs", "peer/pamtopnm (read and write only)");
    printRatio(collector, "median 3x3 vs ImageMagick", "ours/median radius 1", "peer/convert -statistic Median 3x3",
               "peer/convert (read and write only)");

    return 0;
}
