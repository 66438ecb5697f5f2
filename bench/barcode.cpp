// The per-page barcode search on a 300 dpi A4 page with five symbols, and
// the two-dimensional search on a page of text with one QR symbol (text is
// full of finder-like runs), each beside zbarimg reading the same page.
//
// The symbols are made by zint and placed on the pages here; the text is
// set by ImageMagick. Both sides are programs reading the page from the same
// PGM file: ours is pagestep.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Places a zint symbol, turned by `flip` (a pamflip option or ""), at (x, y).
bool place(const std::string& dir, Image& page, const std::string& args, const char* flip, int x, int y)
{
    const std::string png = dir + "/symbol.png", pgm = dir + "/symbol.pgm";
    std::string command = "zint " + args + " --scale=3 -o '" + png + "' >/dev/null && pngtopnm '" + png +
                          "' | ppmtopgm | pamdepth 255";
    if (*flip)
        command += std::string(" | pamflip ") + flip;
    if (std::system((command + " > '" + pgm + "'").c_str()) != 0)
        return false;
    Image symbol;
    if (ImageCodec::Read(pgm, symbol) != 1 || symbol.spp != 1 || symbol.bps != 8 || x + symbol.w > page.w ||
        y + symbol.h > page.h)
        return false;
    for (int row = 0; row < symbol.h; ++row)
        std::memcpy(page.getRawData() + size_t(y + row) * page.stride() + size_t(x),
                    symbol.getRawData() + size_t(row) * symbol.stride(), size_t(symbol.w));
    return true;
}

bool makePage(const std::string& dir, Image& page)
{
    page.spp = 1;
    page.bps = 8;
    page.resize(kA4Width, kA4Height, 0);
    std::memset(page.getRawData(), 255, size_t(page.stride()) * kA4Height);
    page.setResolution(300, 300);
    return place(dir, page, "-b EANX -d 590123412345", "", 200, 300) &&
           place(dir, page, "-b CODE128 -d Ondrel-2026 --quietzones", "", 1300, 400) &&
           place(dir, page, "-b CODE39 -d PAGE7 --quietzones", "-r180", 300, 1500) &&
           place(dir, page, "-b C25INTER -d 12345678 --quietzones", "", 1400, 2200) &&
           place(dir, page, "-b UPCA -d 72527273070", "-cw", 400, 2500);
}

// Sixty lines of text at 200 dpi with a QR symbol below them.
bool makeTextPage(const std::string& dir, Image& page)
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog. 0123456789\\n";
    const std::string pgm = dir + "/text.pgm";
    const std::string command = "convert -size 1654x2600 xc:white -font DejaVu-Sans -pointsize 22 -fill black "
                                "-annotate +80+100 '" + text + "' -depth 8 -type Grayscale '" + pgm + "'";
    if (std::system(command.c_str()) != 0 || ImageCodec::Read(pgm, page) != 1 || page.spp != 1 || page.bps != 8)
        return false;
    return place(dir, page, "-b QRCODE -d Ondrel-text-page", "", 700, 2300);
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerAllCodecs();
    const ScratchDir dir;
    const std::string pagePgm = dir.file("page.pgm"), textPgm = dir.file("text-page.pgm");
    Image page, textPage;
    if (dir.path().empty() || !makePage(dir.path(), page) || !ImageCodec::Write(pagePgm, page, 75, "") ||
        !makeTextPage(dir.path(), textPage) || !ImageCodec::Write(textPgm, textPage, 75, "")) {
        std::fprintf(stderr, "cannot make the test pages\n");
        return 1;
    }

    benchProgram("ours/thorough page search", {pagestep(), "barcodes-thorough", pagePgm});
    benchProgram("ours/quick page search", {pagestep(), "barcodes-quick", pagePgm});
    benchProgram("peer/zbarimg", {"zbarimg", "-q", "-Si25.min-length=2", pagePgm});
    benchProgram("ours/2-D search of a text page", {pagestep(), "barcodes-2d", textPgm});
    benchProgram("peer/zbarimg QR on a text page", {"zbarimg", "-q", "-Sdisable", "-Sqrcode.enable", textPgm});

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit grey) with five linear symbols, ours / peer:\n", kA4Width,
                kA4Height);
    printComparison(c, "thorough page search vs zbarimg", "ours/thorough page search", "peer/zbarimg");
    printComparison(c, "quick page search vs zbarimg", "ours/quick page search", "peer/zbarimg");
    std::printf("\nText page at 200 dpi (%d x %d, 8-bit grey) with one QR symbol, ours / peer:\n", textPage.w,
                textPage.h);
    printComparison(c, "2-D search vs zbarimg's QR reader", "ours/2-D search of a text page",
                    "peer/zbarimg QR on a text page");
    return 0;
}
