// PDF page import: a 20-page vector document (text only) read page by page
// through the codec registry at 300 dpi, as the application's file import
// reads it, timed beside pdftoppm rendering the same pages at 300 dpi.
//
// Each of our pages opens the file anew (page script, pdfinfo, pdftoppm), as
// the import does; pdftoppm renders all pages in one run and writes them to
// /dev/null. The ratio without the peer's fixed cost subtracts one pdftoppm
// run on the first page alone.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr int kPages = 20;

// Letter pages of text in Helvetica, 60 lines each, written by our PDF writer:
// all vector, no image.
bool writeVectorDocument(const std::string& path)
{
    std::ofstream file(path, std::ios::binary);
    PDFCodec pdf(&file, "bench", "", "", 0, 0, 0, 0, false);
    for (int page = 0; page < kPages; ++page) {
        pdf.beginPage(612, 792);
        for (int line = 0; line < 60; ++line) {
            pdf.beginText(0);
            pdf.textTo(54, 60 + line * 11.5);
            pdf.showText(line % 10 == 0 ? "Helvetica-Bold" : "Helvetica",
                         "Page " + std::to_string(page + 1) + ", line " + std::to_string(line + 1) +
                             ": the quick brown fox jumps over the lazy dog, 0123456789 times.",
                         10);
            pdf.endText();
        }
    }
    return pdf.finish() && file.flush();
}

bool importAll(const std::string& path)
{
    for (int index = 0; index < kPages; ++index) {
        Image image;
        if (ImageCodec::Read(path, image, "", index) != -kPages || !image.getRawData() || image.w != 2550)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerAllCodecs();
    registerKanloModule();
    const ScratchDir scratch;
    const std::string pdf = scratch.file("vector.pdf");
    if (scratch.path().empty() || !writeVectorDocument(pdf)) {
        std::fprintf(stderr, "cannot write the test document\n");
        return 1;
    }
    // The import's diagnostics ("falling back ...", one per page) would bury the timings.
    std::cerr.setstate(std::ios::failbit);

    timeMs("ours/PDF import through the registry", [&](benchmark::State& s) {
        for (auto _ : s)
            if (!importAll(pdf))
                s.SkipWithError("import failed");
    });
    timeMs("peer/pdftoppm -r 300", [&](benchmark::State& s) {
        runCommand(s, "pdftoppm -r 300 '" + pdf + "' > /dev/null");
    });
    timeMs("peer/pdftoppm -r 300, first page only", [&](benchmark::State& s) {
        runCommand(s, "pdftoppm -r 300 -f 1 -l 1 '" + pdf + "' > /dev/null");
    });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\n%d vector pages at 300 dpi, ours / peer:\n", kPages);
    printRatio(c, "PDF import vs pdftoppm", "ours/PDF import through the registry", "peer/pdftoppm -r 300",
               "peer/pdftoppm -r 300, first page only");
    return 0;
}
