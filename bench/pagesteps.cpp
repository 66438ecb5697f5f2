// The scan-settings model's page steps on an A4 colour page at 300 dpi,
// timed beside ImageMagick doing the same: the software tone curves against
// `-level`/`-gamma`, sharpen against `-morphology Convolve` with the same
// kernel, red dropout against `-channel R -separate` (one thread each).
//
// Both sides are whole programs reading the page from a PPM file and writing
// the result: ours is this program started again with --step.

#include "app/scanner/ScannerModel.hpp"
#include "app/settings/Preferences.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// The --step side: one of the model's steps on the page file. The model is
// the one of the case without a scanner (the bundle's description), with the
// defaults in a scratch folder, in colour mode with the reset corrections of
// an empty profile: contrast 10, gamma 2.2, black 25, white 216.
int runStep(const std::string& step, const char* in, const char* out)
{
    registerAllCodecs();
    const ScratchDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    Preferences store;
    ScannerModel model;
    Image page;
    if (config.path().empty() || !model.invokeCachedModel(store)) {
        std::fprintf(stderr, "cannot build the scan-settings model from the bundle\n");
        return 1;
    }
    if (ImageCodec::Read(in, page) <= 0) {
        std::fprintf(stderr, "cannot read %s\n", in);
        return 1;
    }
    model.loadPreferences();
    model.setColor("Color");
    if (step == "tone") {
        model.applyGammaOnImage(page, 0, nullptr);
    } else if (step == "sharpen") {
        model.panel().sharpenButton->setState(platform::kStateOn);
        model.applyEnhancementsOnImage(page, std::nullopt, false, 0);
    } else if (step == "dropout") {
        model.panel().sides[0].colorDropout->setEnabled(true);
        model.panel().sides[0].colorDropout->selectItemAt(1);
        model.applyEnhancementsOnImage(page, std::string("%@"), false, 0);
    } else {
        return 2;
    }
    return ImageCodec::Write(out, page, 75, "") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--step") == 0)
        return runStep(argv[2], argv[3], argv[4]);
    initBenchmarks(argc, argv);
    registerAllCodecs();
    setenv("MAGICK_THREAD_LIMIT", "1", 1);  // ImageMagick, like ours, on one core
    const ScratchDir dir;
    const std::string in = dir.file("page.ppm"), out = dir.file("out-");
    Image page = scannedPage(3);
    if (dir.path().empty() || !ImageCodec::Write(in, page, 75, "")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    benchProgram("ours/tone curves", {self, "--step", "tone", in, out + "ours-tone.ppm"});
    benchProgram("peer/convert -level -gamma",
                 {"convert", in, "-level", "10%,85%", "-gamma", "2.2", "ppm:" + out + "peer-tone.ppm"});
    benchProgram("ours/sharpen", {self, "--step", "sharpen", in, out + "ours-sharpen.ppm"});
    benchProgram("peer/convert -morphology Convolve",
                 {"convert", in, "-morphology", "Convolve", "3x3:0,-1,0 -1,5,-1 0,-1,0", "ppm:" + out + "peer-sharpen.ppm"});
    benchProgram("ours/red dropout", {self, "--step", "dropout", in, out + "ours-dropout.pgm"});
    benchProgram("peer/convert -channel R -separate",
                 {"convert", in, "-channel", "R", "-separate", "pgm:" + out + "peer-dropout.pgm"});

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit colour), ours / peer:\n", kA4Width, kA4Height);
    printComparison(c, "tone curves vs ImageMagick", "ours/tone curves", "peer/convert -level -gamma");
    printComparison(c, "sharpen vs ImageMagick", "ours/sharpen", "peer/convert -morphology Convolve");
    printComparison(c, "red dropout vs ImageMagick", "ours/red dropout", "peer/convert -channel R -separate");
    return 0;
}
