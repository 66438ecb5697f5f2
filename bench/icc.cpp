// ICC conversion of an A4 colour page at 300 dpi from Adobe RGB (1998) to
// sRGB, timed beside lcms2's tificc: without precalculation (-c0, every
// pixel through the pipeline, as ours) and with its default precalculated
// device link (-c1).
//
// Both sides are programs reading the page from the same uncompressed TIFF
// file and writing the converted page to another: ours is imgtool --icc.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const kProfile = "/usr/share/color/icc/ghostscript/a98.icc";

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerAllCodecs();
    const ScratchDir dir;
    const std::string in = dir.file("page.tif"), out = dir.file("out-");
    Image page = scannedPage(3);
    if (dir.path().empty() || !ImageCodec::Write(in, page, 75, "none")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    auto tificc = [&](const char* precalculation) {
        return std::vector<std::string>{"tificc", "-t1", precalculation, "-i", kProfile, "-o", "*sRGB", in,
                                        out + "peer.tif"};
    };

    benchProgramWriting("ours/ICC conversion",
                        {imgtool(), "--icc", kProfile, "--options", "none", in, out + "ours.tif"}, out);
    benchProgramWriting("peer/tificc -c0", tificc("-c0"), out);
    benchProgramWriting("peer/tificc -c1", tificc("-c1"), out);

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 colour page at 300 dpi (%d x %d, 8-bit RGB), Adobe RGB to sRGB, ours / tificc:\n", kA4Width,
                kA4Height);
    printComparison(c, "vs tificc -c0 (no precalculation)", "ours/ICC conversion", "peer/tificc -c0");
    printComparison(c, "vs tificc -c1 (precalculated)", "ours/ICC conversion", "peer/tificc -c1");
    return 0;
}
