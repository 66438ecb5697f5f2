// The application's writers against the programs a user would pick instead:
// 200 colour JPEG pages into one "Compressed PDF" beside img2pdf, and 200
// bilevel pages into one TIFF beside tiffcp -c g4. Time and file size are
// printed as ratios, ours / peer.
//
// Our side runs the controller's export messages as the workers send them:
// each page read from its file, written, and the document finished and
// moved to its final name.

#include "app/AppController.hpp"
#include "app/output/SaveType.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr int kPages = 200;
// A4 at 150 dpi.
constexpr int kWidth = 1240;
constexpr int kHeight = 1754;

bool makePages(const std::string& jpg, const std::string& tif)
{
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string text = " -font DejaVu-Sans -pointsize 28 -fill black"
                             " -annotate +100+150 'A scanned page of text, written as a document'"
                             " -density 150 -units PixelsPerInch ";
    const std::string colour = "convert -size " + size + " gradient:ivory-lightsteelblue" + text + "-quality 85 '" +
                               jpg + "'";
    const std::string bilevel = "convert -size " + size + " xc:white" + text +
                                "-monochrome -compress none '" + tif + "'";
    return std::system(colour.c_str()) == 0 && std::system(bilevel.c_str()) == 0;
}

long long fileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// One document of kPages copies of `page` through the controller's writer.
void writeDocument(AppController& controller, const std::string& page, int format, const std::string& out)
{
    for (int i = 1; i <= kPages; ++i) {
        image_job job;
        job.image = std::make_unique<Image>();
        ImageCodec::Read(page, *job.image);
        job.format = format;
        job.page = i;
        job.multifile = true;
        job.quality = 0.8f;
        if (format == SaveTIFF)
            controller.exportLQBitmap(job, out, false);
        else
            controller.exportLQPDF(job, out, false);
        if (i == kPages)
            format == SaveTIFF ? controller.finishLQBitmap(job, out) : controller.finishLQPDF(job, out);
    }
}

void printSize(const char* what, const std::string& ours, const std::string& peer)
{
    std::printf("%s: size %.3f (ours %lld bytes, peer %lld bytes)\n", what,
                double(fileSize(ours)) / double(fileSize(peer)), fileSize(ours), fileSize(peer));
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerAllCodecs();
    appVersion = "Ondrel bench";
    MainInterface ui = buildMainInterface();
    AppController controller(ui);

    const ScratchDir scratch;
    const std::string jpg = scratch.file("page.jpg"), tif = scratch.file("page.tif");
    if (scratch.path().empty() || !makePages(jpg, tif)) {
        std::fprintf(stderr, "cannot make the test pages\n");
        return 1;
    }
    std::string jpegs, tiffs;
    for (int i = 0; i < kPages; ++i) {
        jpegs += " '" + jpg + "'";
        tiffs += " '" + tif + "'";
    }
    const std::string oursPdf = scratch.file("ours.pdf"), peerPdf = scratch.file("peer.pdf");
    const std::string oursTif = scratch.file("ours.tif"), peerTif = scratch.file("peer.tif");

    timeMs("ours/Compressed PDF", [&](benchmark::State& s) {
        for (auto _ : s)
            writeDocument(controller, jpg, SaveCompressedPDF, oursPdf);
    });
    timeMs("peer/img2pdf", [&](benchmark::State& s) { runCommand(s, "img2pdf" + jpegs + " -o '" + peerPdf + "'"); });
    timeMs("peer/img2pdf --version (start-up only)",
           [&](benchmark::State& s) { runCommand(s, "img2pdf --version > /dev/null"); });
    timeMs("ours/TIFF", [&](benchmark::State& s) {
        for (auto _ : s)
            writeDocument(controller, tif, SaveTIFF, oursTif);
    });
    timeMs("peer/tiffcp -c g4", [&](benchmark::State& s) {
        runCommand(s, "rm -f '" + peerTif + "' && tiffcp -c g4" + tiffs + " '" + peerTif + "'");
    });
    timeMs("peer/tiffcp (start-up only)", [&](benchmark::State& s) { runCommand(s, "tiffcp 2> /dev/null; true"); });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\n%d A4 pages at 150 dpi into one document, ours / peer:\n", kPages);
    printRatio(c, "colour JPEG pages to Compressed PDF vs img2pdf", "ours/Compressed PDF", "peer/img2pdf",
               "peer/img2pdf --version (start-up only)");
    printSize("colour JPEG pages to Compressed PDF vs img2pdf", oursPdf, peerPdf);
    printRatio(c, "bilevel pages to TIFF vs tiffcp -c g4", "ours/TIFF", "peer/tiffcp -c g4",
               "peer/tiffcp (start-up only)");
    printSize("bilevel pages to TIFF vs tiffcp -c g4", oursTif, peerTif);
    return 0;
}
