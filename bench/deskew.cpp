// Deskew and crop of a 300 dpi A4 gray feeder scan, timed beside unpaper
// doing deskew only (every other filter of it switched off).
//
// unpaper runs as a program on a PGM file, so its time includes starting the
// program and reading and writing the page; its baseline run with deskew
// switched off too only reads and writes, and the ratio is printed both ways.

#include "deskew/Deskew.hpp"
#include "image/Image.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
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
            seed = seed * 1664525u + 1013904223u;
            const double i = (x - x0) * c - (y - y0) * s, j = (x - x0) * s + (y - y0) * c;
            int v = 25 + int((seed >> 24) % 9);
            if (i >= 0 && i < kSheetWidth && j >= 0 && j < kSheetHeight) {
                v = 217 + int((seed >> 24) % 17);
                const bool inLine = j > 300 && j < kSheetHeight - 300 && int(j) % 60 < 30;
                const bool inWord = i > 250 && i < kSheetWidth - 250 && (int(i) / 90) % 5 != 4;
                if (inLine && inWord && (int(i) / 4 + int(j) / 6) % 3 == 0)
                    v = 20 + int((seed >> 16) % 40);
            }
            p[size_t(y) * kWidth + x] = uint8_t(v);
        }
    return scan;
}

const Image& scan()
{
    static const Image built = makeScan();
    return built;
}

std::string writePgm(const std::string& dir)
{
    const std::string path = dir + "/scan.pgm";
    std::ofstream out(path, std::ios::binary);
    out << "P5 " << kWidth << " " << kHeight << " 255\n";
    out.write(reinterpret_cast<const char*>(scan().getRawData()), std::streamsize(size_t(kWidth) * kHeight));
    return path;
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
    const std::string in = writePgm(dir), out = std::string(dir) + "/out.pgm";
    // Everything but deskew off; unpaper's image library chatters on stderr.
    const std::string unpaper = "unpaper -q --overwrite --no-blackfilter --no-noisefilter --no-blurfilter "
                                "--no-grayfilter --no-mask-scan --no-mask-center --no-border --no-border-scan "
                                "--no-border-align --no-wipe";
    const std::string files = " '" + in + "' '" + out + "' 2>/dev/null";

    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
    ms(benchmark::RegisterBenchmark("ours/deskewParameters + deskewApply", [](benchmark::State& s) {
        Image& page = const_cast<Image&>(scan());
        for (auto _ : s) {
            const deskew_rect rect = deskewParameters(page, kStrip, kStrip);
            std::unique_ptr<Image> cut(deskewApply(page, rect, false));
            benchmark::DoNotOptimize(cut->getRawData());
        }
    }));
    ms(benchmark::RegisterBenchmark("ours/deskewFlatbed + deskewApply", [](benchmark::State& s) {
        Image& page = const_cast<Image&>(scan());
        for (auto _ : s) {
            const deskew_rect rect = deskewFlatbed(page);
            std::unique_ptr<Image> cut(deskewApply(page, rect, false));
            benchmark::DoNotOptimize(cut->getRawData());
        }
    }));
    ms(benchmark::RegisterBenchmark("peer/unpaper deskew only",
                                    [=](benchmark::State& s) { runCommand(s, unpaper + files); }));
    ms(benchmark::RegisterBenchmark("peer/unpaper (read and write only)",
                                    [=](benchmark::State& s) { runCommand(s, unpaper + " --no-deskew" + files); }));

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\nA4 feeder scan at 300 dpi (%d x %d, 8-bit gray), ours / unpaper:\n", kWidth, kHeight);
    const char* peer = "peer/unpaper deskew only";
    const char* baseline = "peer/unpaper (read and write only)";
    for (const char* ours : {"ours/deskewParameters + deskewApply", "ours/deskewFlatbed + deskewApply"}) {
        if (!c.ms.count(ours) || !c.ms.count(peer) || !c.ms.count(baseline)) {
            std::printf("%s: no comparison (a run failed)\n", ours);
            continue;
        }
        const double o = c.ms[ours], p = c.ms[peer], peerOnly = p - c.ms[baseline];
        std::printf("%s: ours %.1f ms; unpaper %.1f ms with file I/O (ratio %.2f), %.1f ms without (ratio %.2f)\n",
                    ours, o, p, o / p, peerOnly, peerOnly > 0 ? o / peerOnly : 0.0);
    }

    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return 0;
}
