// PDF page import: a 20-page vector document (text only) read page by page
// through the codec registry at 300 dpi, as the application's file import
// reads it, timed beside pdftoppm rendering the same pages at 300 dpi.
//
// Both sides are programs writing every page as a PNM image to standard
// output (thrown away): ours is imgtool --pages, each of whose pages opens the
// file anew (page script, pdfinfo, pdftoppm) as the import does; pdftoppm
// renders all pages in one run.

#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <cstdio>
#include <fstream>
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

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerAllCodecs();  // a writer leaves the registry when it ends, so it must hold it
    const ScratchDir scratch;
    const std::string pdf = scratch.file("vector.pdf");
    if (scratch.path().empty() || !writeVectorDocument(pdf)) {
        std::fprintf(stderr, "cannot write the test document\n");
        return 1;
    }

    benchProgram("ours/PDF import through the registry", {imgtool(), "--pages", pdf, "pnm:-"});
    benchProgram("peer/pdftoppm -r 300", {"pdftoppm", "-r", "300", pdf});

    Collector c;
    runBenchmarks(c);

    std::printf("\n%d vector pages at 300 dpi, ours / peer:\n", kPages);
    printComparison(c, "PDF import vs pdftoppm", "ours/PDF import through the registry", "peer/pdftoppm -r 300");
    return 0;
}
