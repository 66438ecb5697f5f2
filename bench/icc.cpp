// ICC conversion of an A4 colour page at 300 dpi from Adobe RGB (1998) to
// sRGB, timed beside lcms2's tificc: without precalculation (-c0, every
// pixel through the pipeline, as ours) and with its default precalculated
// device link (-c1).
//
// tificc runs as a program on a TIFF file, so its time includes starting the
// program and the file I/O; tiffcp copying the same file measures that share,
// and the ratios are printed with and without it. Ours converts the page in
// memory (the profile read and parsed each time).

#include "colour/ICCTransform.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
const char* const kProfile = "/usr/share/color/icc/ghostscript/a98.icc";

// A text page on paper tinted across the sheet, with colour patches.
Image makePage()
{
    Image page;
    page.spp = 3;
    page.bps = 8;
    page.resize(kWidth, kHeight, 0);
    page.setResolution(300, 300);
    uint8_t* p = page.getRawData();
    uint32_t seed = 7;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x, p += 3) {
            const uint8_t v = textPageSample(x, y, kWidth, kHeight, nextNoise(seed));
            const bool patch = (x / 300 + y / 400) % 5 == 0;
            p[0] = patch ? uint8_t(x * 255 / kWidth) : v;
            p[1] = patch ? uint8_t(y * 255 / kHeight) : uint8_t(v - 8);
            p[2] = patch ? uint8_t((x + y) % 256) : uint8_t(v - 20);
        }
    return page;
}

std::string readProfile()
{
    std::ifstream in(kProfile, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStandardCodecs();
    const ScratchDir dir;
    const Image page = makePage();
    const std::string profile = readProfile();
    const std::string in = dir.file("page.tif"), out = dir.file("out.tif");
    Image written;
    written = page;
    if (dir.path().empty() || profile.empty() || !ImageCodec::Write(in, written, 75, "")) {
        std::fprintf(stderr, "cannot make the test page or read %s\n", kProfile);
        return 1;
    }
    const std::string files = " '" + in + "' '" + out + "' 2>/dev/null";
    const std::string tificc = std::string("tificc -t1 -i '") + kProfile + "' -o '*sRGB'";

    timeMs("ours/applyICC", [&](benchmark::State& s) {
        for (auto _ : s) {
            s.PauseTiming();
            Image image;
            image = page;
            std::istringstream stream(profile);
            std::streambuf* trace = std::cerr.rdbuf(nullptr);  // its trace is not what is timed
            s.ResumeTiming();
            applyICC(image, stream);
            s.PauseTiming();
            std::cerr.rdbuf(trace);
            benchmark::DoNotOptimize(image.getRawData());
            s.ResumeTiming();
        }
    });
    timeMs("peer/tificc -c0", [=](benchmark::State& s) { runCommand(s, tificc + " -c0" + files); });
    timeMs("peer/tificc -c1", [=](benchmark::State& s) { runCommand(s, tificc + " -c1" + files); });
    timeMs("peer/tiffcp (read and write only)", [=](benchmark::State& s) { runCommand(s, "tiffcp" + files); });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\nA4 colour page at 300 dpi (%d x %d, 8-bit RGB), Adobe RGB to sRGB, ours / tificc:\n", kWidth,
                kHeight);
    const char* baseline = "peer/tiffcp (read and write only)";
    printRatio(c, "vs tificc -c0 (no precalculation)", "ours/applyICC", "peer/tificc -c0", baseline);
    printRatio(c, "vs tificc -c1 (precalculated)", "ours/applyICC", "peer/tificc -c1", baseline);
    return 0;
}
