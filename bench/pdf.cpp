// JPEG pass-through into PDF: 50 A4 pages at 300 dpi written by our PDF writer
// from the JPEG files as read, timed beside img2pdf doing the same.
//
// Both sides read the 50 files and write one document to disk, neither decodes
// a pixel. img2pdf is a program, so its time includes starting Python; the
// ratio is printed with and without the time of `img2pdf --version`.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kPages = 50;
// A4 at 300 dpi.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

bool makePage(const std::string& path)
{
    const std::string command = "convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " gradient:ivory-lightsteelblue -font DejaVu-Sans -pointsize 48 -fill black"
                                " -annotate +200+300 'A scanned page, passed through as JPEG' -density 300"
                                " -units PixelsPerInch -quality 85 '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// The document as the application's export writes it: one page per image,
// sized by its resolution, the image with the option "jpeg".
bool writeOurs(const std::string& page, const std::string& out)
{
    std::ofstream file(out, std::ios::binary);
    PDFCodec pdf(&file, "bench", "", "", 0, 0, 0, 0, false);
    for (int i = 0; i < kPages; ++i) {
        Image image;
        if (ImageCodec::Read(page, image) <= 0)
            return false;
        const double w = image.w * 72.0 / (image.xres > 0 ? image.xres : 72);
        const double h = image.h * 72.0 / (image.yres > 0 ? image.yres : 72);
        pdf.beginPage(w, h);
        pdf.showImage(image, 0, 0, w, h, 75, "jpeg");
    }
    return pdf.finish() && file.flush();
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerAllCodecs();
    const ScratchDir scratch;
    const std::string& dir = scratch.path();
    const std::string page = dir + "/page.jpg", ours = dir + "/ours.pdf", peer = dir + "/peer.pdf";
    if (dir.empty() || !makePage(page)) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    std::string pages;
    for (int i = 0; i < kPages; ++i)
        pages += " '" + page + "'";

    timeMs("ours/PDFCodec jpeg", [&](benchmark::State& s) {
        for (auto _ : s)
            if (!writeOurs(page, ours))
                s.SkipWithError("writing failed");
    });
    timeMs("peer/img2pdf", [&](benchmark::State& s) {
        runCommand(s, "img2pdf" + pages + " -o '" + peer + "'");
    });
    timeMs("peer/img2pdf --version (start-up only)", [&](benchmark::State& s) {
        runCommand(s, "img2pdf --version > /dev/null");
    });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\n%d A4 JPEG pages at 300 dpi into one PDF, ours / peer:\n", kPages);
    printRatio(c, "JPEG pass-through vs img2pdf", "ours/PDFCodec jpeg", "peer/img2pdf",
               "peer/img2pdf --version (start-up only)");
    return 0;
}
