// The scan-settings model's page steps on an A4 colour page at 300 dpi,
// timed beside ImageMagick doing the same: the software tone curves against
// `-level`/`-gamma`, sharpen against `-morphology Convolve` with the same
// kernel, red dropout against `-channel R -separate` (one thread each).
//
// The peer runs as a program on a PPM file, so its times include starting
// and reading and writing the page; a baseline run only reads and writes,
// and the ratios are printed both ways.

#include "app/scanner/ScannerModel.hpp"
#include "app/settings/Preferences.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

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
    page.spp = 3;
    page.bps = 8;
    page.resize(kWidth, kHeight, 0);
    uint8_t* p = page.getRawData();
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t grey = textPageSample(x, y, kWidth, kHeight, nextNoise(seed));
            uint8_t* px = p + (size_t(y) * kWidth + size_t(x)) * 3;
            px[0] = grey;
            px[1] = uint8_t(grey * 7 / 8);
            px[2] = uint8_t(255 - grey / 2);
        }
    }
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
    const std::string in = dir.file("page.ppm");
    if (dir.path().empty() || !ImageCodec::Write(in, page(), 75, "")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    const std::string convert = "MAGICK_THREAD_LIMIT=1 convert '" + in + "' ";

    // The model of the case without a scanner (the bundle's description),
    // with the defaults in the scratch folder, in colour mode with the reset
    // corrections of an empty profile: contrast 10, gamma 2.2, black 25, white 216.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    static Preferences store;
    static ScannerModel model;
    if (!model.invokeCachedModel(store)) {
        std::fprintf(stderr, "cannot build the scan-settings model from the bundle\n");
        return 1;
    }
    model.loadPreferences();
    model.setColor("Color");

    timeMs("ours/tone curves", [](benchmark::State& s) {
        runOnCopies(s, page(), [](Image& i) { model.applyGammaOnImage(i, 0, nullptr); });
    });
    timeMs("peer/convert -level -gamma", [=](benchmark::State& s) {
        runCommand(s, convert + "-level 10%,85% -gamma 2.2 ppm:- > /dev/null");
    });
    timeMs("ours/sharpen", [](benchmark::State& s) {
        model.panel().sharpenButton->setState(platform::kStateOn);
        runOnCopies(s, page(), [](Image& i) { model.applyEnhancementsOnImage(i, std::nullopt, false, 0); });
        model.panel().sharpenButton->setState(platform::kStateOff);
    });
    timeMs("peer/convert -morphology Convolve", [=](benchmark::State& s) {
        runCommand(s, convert + "-morphology Convolve '3x3:0,-1,0 -1,5,-1 0,-1,0' ppm:- > /dev/null");
    });
    timeMs("ours/red dropout", [](benchmark::State& s) {
        model.panel().sides[0].colorDropout->setEnabled(true);
        model.panel().sides[0].colorDropout->selectItemAt(1);
        runOnCopies(s, page(), [](Image& i) { model.applyEnhancementsOnImage(i, std::string("%@"), false, 0); });
        model.panel().sides[0].colorDropout->selectItemAt(0);
    });
    timeMs("peer/convert -channel R -separate", [=](benchmark::State& s) {
        runCommand(s, convert + "-channel R -separate pgm:- > /dev/null");
    });
    timeMs("peer/convert (read and write only)", [=](benchmark::State& s) {
        runCommand(s, convert + "ppm:- > /dev/null");
    });

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit colour), ours / peer:\n", kWidth, kHeight);
    const std::string baseline = "peer/convert (read and write only)";
    printRatio(collector, "tone curves vs ImageMagick", "ours/tone curves", "peer/convert -level -gamma", baseline);
    printRatio(collector, "sharpen vs ImageMagick", "ours/sharpen", "peer/convert -morphology Convolve", baseline);
    printRatio(collector, "red dropout vs ImageMagick", "ours/red dropout", "peer/convert -channel R -separate",
               baseline);
    return 0;
}
