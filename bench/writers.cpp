// The application's writers against the programs a user would pick instead:
// 200 colour JPEG pages into one "Compressed PDF" beside img2pdf, and 200
// bilevel pages into one TIFF beside tiffcp -c g4. Time and file size are
// printed as ratios, ours / peer.
//
// Both sides are whole programs. Ours is this program started again with
// --write: it runs the controller's writers as the workers call them,
// each page read from its file, written, and the document finished and moved
// to its final name.

#include "app/AppController.hpp"
#include "app/page/SaveType.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
                                "-monochrome -depth 1 -compress none '" + tif + "'";
    return std::system(colour.c_str()) == 0 && std::system(bilevel.c_str()) == 0;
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
        DocumentExport& writers = controller.writers();
        if (format == SaveTIFF)
            writers.exportLQBitmap(job, out, false);
        else
            writers.exportLQPDF(job, out, false);
        if (i == kPages)
            format == SaveTIFF ? writers.finishLQBitmap(job, out) : writers.finishLQPDF(job, out);
    }
}

void printSize(const char* what, const std::string& ours, const std::string& peer)
{
    const uint64_t oursBytes = fileSize(ours), peerBytes = fileSize(peer);
    std::printf("%s: size %.3f (ours %llu bytes, peer %llu bytes)\n", what, double(oursBytes) / double(peerBytes),
                (unsigned long long)oursBytes, (unsigned long long)peerBytes);
}

// The --write side: one document of kPages copies of the page file.
int runWriter(const std::string& kind, const std::string& page, const std::string& out)
{
    registerAllCodecs();
    appVersion = "Ondrel bench";
    MainInterface ui = buildMainInterface();
    AppController controller(ui);
    std::filesystem::remove(out);  // the writers would append to a document left by the last run
    writeDocument(controller, page, kind == "tiff" ? SaveTIFF : SaveCompressedPDF, out);
    return fileSize(out) > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0)
        return runWriter(argv[2], argv[3], argv[4]);
    initBenchmarks(argc, argv);
    const ScratchDir scratch;
    const std::string jpg = scratch.file("page.jpg"), tif = scratch.file("page.tif");
    if (scratch.path().empty() || !makePages(jpg, tif)) {
        std::fprintf(stderr, "cannot make the test pages\n");
        return 1;
    }
    const std::string oursPdf = scratch.file("ours.pdf"), peerPdf = scratch.file("peer.pdf");
    const std::string oursTif = scratch.file("ours.tif"), peerTif = scratch.file("peer.tif");
    std::vector<std::string> img2pdf = {"img2pdf"}, tiffcp = {"tiffcp", "-c", "g4"};
    for (int i = 0; i < kPages; ++i) {
        img2pdf.push_back(jpg);
        tiffcp.push_back(tif);
    }
    img2pdf.insert(img2pdf.end(), {"-o", peerPdf});
    tiffcp.push_back(peerTif);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    benchProgram("ours/Compressed PDF", {self, "--write", "pdf", jpg, oursPdf}, {oursPdf});
    benchProgram("peer/img2pdf", img2pdf, {peerPdf});
    benchProgram("ours/TIFF", {self, "--write", "tiff", tif, oursTif}, {oursTif});
    benchProgram("peer/tiffcp -c g4", tiffcp, {peerTif});

    Collector c;
    runBenchmarks(c);

    std::printf("\n%d A4 pages at 150 dpi into one document, ours / peer:\n", kPages);
    printComparison(c, "colour JPEG pages to Compressed PDF vs img2pdf", "ours/Compressed PDF", "peer/img2pdf");
    printSize("colour JPEG pages to Compressed PDF vs img2pdf", oursPdf, peerPdf);
    printComparison(c, "bilevel pages to TIFF vs tiffcp -c g4", "ours/TIFF", "peer/tiffcp -c g4");
    printSize("bilevel pages to TIFF vs tiffcp -c g4", oursTif, peerTif);
    return 0;
}
