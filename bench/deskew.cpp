// Deskew and crop of a 300 dpi A4 gray feeder scan, timed beside unpaper
// doing deskew only (every other filter of it switched off).
//
// Both sides are programs reading the scan from the same PGM file and writing
// the cut-out to another: ours is pagestep.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include "support/PeerBench.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An A4 sheet at 300 dpi turned by 1.5 degrees on a dark feeder backing, with
// kStrip lines of backing scanned above and below it.
constexpr int kSheetWidth = 2480;
constexpr int kSheetHeight = 3508;
constexpr int kStrip = 60;
constexpr int kWidth = 2600;
constexpr int kHeight = 3700;
constexpr double kAngle = 1.5;

Image makeScan()
{
    Image scan;
    scan.spp = 1;
    scan.bps = 8;
    scan.resize(kWidth, kHeight, 0);
    scan.setResolution(300, 300);
    uint8_t* p = scan.getRawData();
    const double a = kAngle / 180 * 3.141592653589793, c = std::cos(a), s = std::sin(a);
    const double x0 = (kWidth - kSheetWidth) / 2.0, y0 = (kHeight - kSheetHeight) / 2.0 + kSheetWidth * std::sin(a) / 2;
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t noise = nextNoise(seed);
            const double i = (x - x0) * c - (y - y0) * s, j = (x - x0) * s + (y - y0) * c;
            const bool onSheet = i >= 0 && i < kSheetWidth && j >= 0 && j < kSheetHeight;
            p[size_t(y) * kWidth + x] = onSheet ? textPageSample(int(i), int(j), kSheetWidth, kSheetHeight, noise)
                                                : uint8_t(25 + (noise >> 24) % 9);  // dark backing
        }
    return scan;
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerStandardCodecs();
    const ScratchDir dir;
    const std::string in = dir.file("scan.pgm"), out = dir.file("out-");
    Image scan = makeScan();
    if (dir.path().empty() || !ImageCodec::Write(in, scan, 75, "")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    // Everything but deskew off.
    const std::vector<std::string> unpaper = {
        "unpaper", "-q", "--overwrite", "--no-blackfilter", "--no-noisefilter", "--no-blurfilter",
        "--no-grayfilter", "--no-mask-scan", "--no-mask-center", "--no-border", "--no-border-scan",
        "--no-border-align", "--no-wipe", in, out + "peer.pgm"};

    benchProgram("ours/feeder detection and cut", {pagestep(), "deskew-feeder=" + std::to_string(kStrip), in,
                                                   out + "ours-feeder.pgm"});
    benchProgram("ours/flatbed detection and cut", {pagestep(), "deskew-flatbed", in, out + "ours-flatbed.pgm"});
    benchProgram("peer/unpaper deskew only", unpaper);

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 feeder scan at 300 dpi (%d x %d, 8-bit gray), ours / unpaper:\n", kWidth, kHeight);
    printComparison(c, "feeder detection and cut vs unpaper", "ours/feeder detection and cut",
                    "peer/unpaper deskew only");
    printComparison(c, "flatbed detection and cut vs unpaper", "ours/flatbed detection and cut",
                    "peer/unpaper deskew only");
    return 0;
}
