// Page filters on a 300 dpi A4 gray page, timed beside independent peers:
// Floyd–Steinberg against netpbm's `pamditherbw -fs`, the 3 x 3 median
// against ImageMagick's `-statistic Median 3x3` (one thread).
//
// The peers run as programs on a PGM file, so their times include starting
// the program and reading and writing the page; each has a baseline run that
// only reads and writes, and the ratios are printed both ways.

#include "image/Image.hpp"
#include "processing/Bilevel.hpp"
#include "processing/Convolution.hpp"
#include "processing/Dither.hpp"
#include "processing/Median.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A4 at 300 dpi.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// Paper of about 225 with scanner noise and lines of dark, text-like strokes.
Image makePage()
{
    Image page;
    page.spp = 1;
    page.bps = 8;
    page.resize(kWidth, kHeight, 0);
    uint8_t* p = page.getRawData();
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int v = 217 + int((seed >> 24) % 17);
            const bool inLine = y > 300 && y < kHeight - 300 && y % 60 < 30;
            const bool inWord = x > 250 && x < kWidth - 250 && (x / 90) % 5 != 4;
            if (inLine && inWord && (x / 4 + y / 6) % 3 == 0)
                v = 20 + int((seed >> 16) % 40);
            p[size_t(y) * kWidth + x] = uint8_t(v);
        }
    return page;
}

const Image& page()
{
    static const Image built = makePage();
    return built;
}

std::string writePgm(const std::string& dir)
{
    const std::string path = dir + "/page.pgm";
    std::ofstream out(path, std::ios::binary);
    out << "P5 " << kWidth << " " << kHeight << " 255\n";
    out.write(reinterpret_cast<const char*>(page().getRawData()), std::streamsize(size_t(kWidth) * kHeight));
    return path;
}

template <typename Filter>
void runOnCopies(benchmark::State& state, Filter filter)
{
    for (auto _ : state) {
        state.PauseTiming();
        Image copy;
        copy = page();
        state.ResumeTiming();
        filter(copy);
        benchmark::DoNotOptimize(copy.getRawData());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    char dirTemplate[] = "/tmp/ondrel-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string in = writePgm(dir);
    const std::string quietIn = "'" + in + "'";

    const double sharpenKernel[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
    ms(benchmark::RegisterBenchmark("ours/FloydSteinberg 2 shades",
                                    [](benchmark::State& s) { runOnCopies(s, [](Image& i) { FloydSteinberg(i, 2); }); }));
    ms(benchmark::RegisterBenchmark("peer/pamditherbw -fs", [=](benchmark::State& s) {
        runCommand(s, "pamditherbw -fs " + quietIn + " > /dev/null");
    }));
    ms(benchmark::RegisterBenchmark("peer/pamtopnm (read and write only)", [=](benchmark::State& s) {
        runCommand(s, "pamtopnm " + quietIn + " > /dev/null");
    }));
    ms(benchmark::RegisterBenchmark("ours/median radius 1",
                                    [](benchmark::State& s) { runOnCopies(s, [](Image& i) { median(i, 1); }); }));
    ms(benchmark::RegisterBenchmark("peer/convert -statistic Median 3x3", [=](benchmark::State& s) {
        runCommand(s, "MAGICK_THREAD_LIMIT=1 convert " + quietIn + " -statistic Median 3x3 pgm:- > /dev/null");
    }));
    ms(benchmark::RegisterBenchmark("peer/convert (read and write only)", [=](benchmark::State& s) {
        runCommand(s, "MAGICK_THREAD_LIMIT=1 convert " + quietIn + " pgm:- > /dev/null");
    }));
    ms(benchmark::RegisterBenchmark("ours/smooth 1",
                                    [](benchmark::State& s) { runOnCopies(s, [](Image& i) { smooth(i, 1); }); }));
    ms(benchmark::RegisterBenchmark("ours/sharpen 3x3", [&](benchmark::State& s) {
        runOnCopies(s, [&](Image& i) { convolution_matrix(i, sharpenKernel, 3, 3, 1); });
    }));
    ms(benchmark::RegisterBenchmark("ours/bilevelize 3 2.1", [](benchmark::State& s) {
        runOnCopies(s, [](Image& i) { bilevelize(i, 0, 0, 0, 0, 3, 2.1); });
    }));
    ms(benchmark::RegisterBenchmark("ours/bilevelize2",
                                    [](benchmark::State& s) { runOnCopies(s, [](Image& i) { bilevelize2(i); }); }));

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit gray), ours / peer:\n", kWidth, kHeight);
    printRatio(collector, "Floyd-Steinberg vs pamditherbw -fs", "ours/FloydSteinberg 2 shades",
               "peer/pamditherbw -fs", "peer/pamtopnm (read and write only)");
    printRatio(collector, "median 3x3 vs ImageMagick", "ours/median radius 1", "peer/convert -statistic Median 3x3",
               "peer/convert (read and write only)");

    std::remove(in.c_str());
    rmdir(dir);
    return 0;
}
