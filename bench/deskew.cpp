// Deskew and crop of a 300 dpi A4 gray feeder scan, timed beside unpaper
// doing deskew only (every other filter of it switched off).
//
// unpaper runs as a program on a PGM file, so its time includes starting the
// program and reading and writing the page; its baseline run with deskew
// switched off too only reads and writes, and the ratio is printed both ways.

#include "deskew/Deskew.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include "support/FeederScan.hpp"
#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// An A4 sheet at 300 dpi turned by 1.5 degrees on a dark feeder backing, with
// kStrip lines of backing scanned above and below it.
constexpr int kSheetWidth = 2480;
constexpr int kSheetHeight = 3508;
constexpr int kStrip = 60;
constexpr int kWidth = 2600;
constexpr int kHeight = 3700;
constexpr double kAngle = 1.5;

Image& scan()
{
    static Image built = makeFeederScan(kWidth, kHeight, kSheetWidth, kSheetHeight, kAngle, 1);
    return built;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStandardCodecs();
    const ScratchDir dir;
    const std::string in = dir.file("scan.pgm"), out = dir.file("out.pgm");
    if (dir.path().empty() || !ImageCodec::Write(in, scan(), 75, "")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    // Everything but deskew off; unpaper's image library chatters on stderr.
    const std::string unpaper = "unpaper -q --overwrite --no-blackfilter --no-noisefilter --no-blurfilter "
                                "--no-grayfilter --no-mask-scan --no-mask-center --no-border --no-border-scan "
                                "--no-border-align --no-wipe";
    const std::string files = " '" + in + "' '" + out + "' 2>/dev/null";

    timeMs("ours/deskewParameters + deskewApply", [](benchmark::State& s) {
        Image& page = scan();
        for (auto _ : s) {
            const deskew_rect rect = deskewParameters(page, kStrip, kStrip);
            std::unique_ptr<Image> cut(deskewApply(page, rect, false));
            benchmark::DoNotOptimize(cut->getRawData());
        }
    });
    timeMs("ours/deskewFlatbed + deskewApply", [](benchmark::State& s) {
        Image& page = scan();
        for (auto _ : s) {
            const deskew_rect rect = deskewFlatbed(page);
            std::unique_ptr<Image> cut(deskewApply(page, rect, false));
            benchmark::DoNotOptimize(cut->getRawData());
        }
    });
    timeMs("peer/unpaper deskew only", [=](benchmark::State& s) { runCommand(s, unpaper + files); });
    timeMs("peer/unpaper (read and write only)", [=](benchmark::State& s) {
        runCommand(s, unpaper + " --no-deskew" + files);
    });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\nA4 feeder scan at 300 dpi (%d x %d, 8-bit gray), ours / unpaper:\n", kWidth, kHeight);
    const char* baseline = "peer/unpaper (read and write only)";
    printRatio(c, "feeder detection and cut vs unpaper", "ours/deskewParameters + deskewApply",
               "peer/unpaper deskew only", baseline);
    printRatio(c, "flatbed detection and cut vs unpaper", "ours/deskewFlatbed + deskewApply",
               "peer/unpaper deskew only", baseline);
    return 0;
}
