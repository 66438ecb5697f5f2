// pagestep: one processing step on a page, as a whole program, so that the
// benchmarks can run it the way they run its peer.
//
//   pagestep [--cores N] STEP[=N] IN [OUT]
//
// Reads IN through the codec registry, applies STEP and writes the result to
// OUT through the registry (a step that finds something prints it instead).
// The steps that split a page into bands use N cores at most (default: every
// core the process may run on).
// The exit status is 0 on success, 1 on a failed read, step or write, 2 on a
// usage error.

#include "app/jobs/PagePipeline.hpp"
#include "barcode/PageSearch.hpp"
#include "deskew/Deskew.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "processing/Bilevel.hpp"
#include "processing/Convolution.hpp"
#include "processing/Dither.hpp"
#include "processing/Median.hpp"
#include "processing/Bands.hpp"
#include "processing/Rotate.hpp"
#include "processing/Scale.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr int kAllLinear = 1 | 2 | 4 | 16 | 64 | 512;  // every one-dimensional symbology
constexpr int kAllSquare = Zebrin::bartype_datamatrix | Zebrin::bartype_qrcode | Zebrin::bartype_microqrcode;

bool cutOut(Image& image, const deskew_rect& rect)
{
    std::unique_ptr<Image> cut(deskewApply(image, rect, false));
    if (!cut)
        return false;
    image.copyTransferOwnership(*cut);
    return true;
}

bool barcodes(Image& image, int types, bool thorough)
{
    int full = 0, quick = 0;
    Zebrin::barcode_map_t found;
    Zebrin::scanForBarcodes(image, types, thorough, full, quick, found);
    std::printf("%zu symbols\n", found.size());
    return true;
}

// A quarter turn as the turning front end does it: by the codec on its kept
// data when it can, else by moving the pixels.
bool turn90(Image& image)
{
    if (!image.modified && image.getCodec() && image.getCodec()->rotate(image, 90))
        return true;
    rot90(image, 90);
    return true;
}

// A quarter turn as the page pipeline makes it: the rotation setting
// "-90° (CW)" and no other step. The job borrows the image for the call.
bool pipelineTurn90(Image& image)
{
    image_job job;
    job.page = 1;
    job.image.reset(&image);
    PageSteps steps;
    steps.rotation = RotateClockwise;
    try {
        processImageJob(job, nullptr, steps);
    } catch (...) {
        job.image.release();
        throw;
    }
    job.image.release();
    return true;
}

Image::iterator whiteBackground(Image& image)
{
    Image::iterator background(&image, false);
    background.value[0] = background.value[1] = background.value[2] = image.bps == 16 ? 65535 : 255;
    background.value[3] = 255;
    return background;
}

struct Step {
    const char* name;
    bool writes;  // whether the result is an image for OUT
    bool (*apply)(Image& image, int n);
};

const double kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

const Step kSteps[] = {
    {"floyd-steinberg", true, [](Image& i, int) { FloydSteinberg(i, 2); return true; }},
    {"median", true, [](Image& i, int) { median(i, 1); return true; }},
    {"smooth", true, [](Image& i, int) { smooth(i, 1); return true; }},
    {"sharpen", true, [](Image& i, int) { convolution_matrix(i, kSharpen, 3, 3, 1); return true; }},
    {"bilevelize", true, [](Image& i, int) { bilevelize(i, 0, 0, 0, 0, 3, 2.1); return true; }},
    {"bilevelize2", true, [](Image& i, int) { bilevelize2(i); return true; }},
    // N lines of backing above and below the sheet
    {"deskew-feeder", true, [](Image& i, int n) { return cutOut(i, deskewParameters(i, n, n)); }},
    {"deskew-flatbed", true, [](Image& i, int) { return cutOut(i, deskewFlatbed(i)); }},
    {"barcodes-thorough", false, [](Image& i, int) { return barcodes(i, kAllLinear, true); }},
    {"barcodes-quick", false, [](Image& i, int) { return barcodes(i, kAllLinear, false); }},
    {"barcodes-2d", false, [](Image& i, int) { return barcodes(i, kAllSquare, true); }},
    {"turn-90", true, [](Image& i, int) { return turn90(i); }},
    {"pipeline-turn-90", true, [](Image& i, int) { return pipelineTurn90(i); }},
    // by N degrees clockwise, white outside
    {"rotate", true, [](Image& i, int n) { rotate(i, n, whiteBackground(i)); return true; }},
    // to N percent, bilinear
    {"scale", true, [](Image& i, int n) { bilinear_scale(i, n / 100.0, n / 100.0, false); return true; }},
};

int usage()
{
    std::fprintf(stderr, "usage: pagestep [--cores N] STEP[=N] IN [OUT]\nsteps:");
    for (const Step& s : kSteps)
        std::fprintf(stderr, " %s", s.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--cores") {
        BandLayout layout = bandLayout();
        layout.cores = std::atoi(argv[2]);
        setBandLayout(layout);
        argc -= 2;
        argv += 2;
    }
    if (argc < 3 || argc > 4)
        return usage();
    std::string name = argv[1];
    int n = 0;
    if (const auto equals = name.find('='); equals != std::string::npos) {
        n = std::atoi(name.c_str() + equals + 1);
        name.erase(equals);
    }
    const Step* step = nullptr;
    for (const Step& s : kSteps)
        if (name == s.name)
            step = &s;
    if (!step || (step->writes != (argc == 4)))
        return usage();

    registerAllCodecs();
    try {
        Image image;
        if (ImageCodec::Read(argv[2], image) == 0) {
            std::fprintf(stderr, "pagestep: %s: cannot read\n", argv[2]);
            return 1;
        }
        if (!step->apply(image, n)) {
            std::fprintf(stderr, "pagestep: %s failed\n", step->name);
            return 1;
        }
        if (step->writes && !ImageCodec::Write(argv[3], image, 75, "")) {
            std::fprintf(stderr, "pagestep: %s: cannot write\n", argv[3]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pagestep: %s\n", e.what());
        return 1;
    }
    return 0;
}
