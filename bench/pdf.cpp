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
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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
    char dirTemplate[] = "/tmp/ondrel-bench-XXXXXX";
    const char* made = mkdtemp(dirTemplate);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = made;
    const std::string page = dir + "/page.jpg", ours = dir + "/ours.pdf", peer = dir + "/peer.pdf";
    if (!makePage(page)) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    std::string pages;
    for (int i = 0; i < kPages; ++i)
        pages += " '" + page + "'";

    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
    ms(benchmark::RegisterBenchmark("ours/PDFCodec jpeg", [&](benchmark::State& s) {
        for (auto _ : s)
            if (!writeOurs(page, ours))
                s.SkipWithError("writing failed");
    }));
    ms(benchmark::RegisterBenchmark("peer/img2pdf", [&](benchmark::State& s) {
        runCommand(s, "img2pdf" + pages + " -o '" + peer + "'");
    }));
    ms(benchmark::RegisterBenchmark("peer/img2pdf --version (start-up only)", [&](benchmark::State& s) {
        runCommand(s, "img2pdf --version > /dev/null");
    }));

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    const auto o = c.ms.find("ours/PDFCodec jpeg"), p = c.ms.find("peer/img2pdf"),
               b = c.ms.find("peer/img2pdf --version (start-up only)");
    std::printf("\n%d A4 JPEG pages at 300 dpi into one PDF, ours / peer:\n", kPages);
    if (o == c.ms.end() || p == c.ms.end() || b == c.ms.end()) {
        std::printf("JPEG pass-through vs img2pdf: no comparison (a run failed)\n");
    } else {
        const double peerOnly = p->second - b->second;
        std::printf("JPEG pass-through vs img2pdf: ours %.2f ms; peer %.2f ms (ratio %.2f), %.2f ms without its "
                    "start-up (ratio %.2f)\n",
                    o->second, p->second, o->second / p->second, peerOnly,
                    peerOnly > 0 ? o->second / peerOnly : 0.0);
    }
    for (const auto& f : {page, ours, peer})
        std::remove(f.c_str());
    rmdir(dir.c_str());
    return 0;
}
