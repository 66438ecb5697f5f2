// The per-page barcode search on a 300 dpi A4 page with five symbols, timed
// beside zbarimg reading the same page.
//
// The symbols are made by zint and placed on the page here. zbarimg runs as a
// program on a PGM file, so its time includes starting the program and
// reading the page; its baseline run reads a one-pixel image (a blank page
// would still be scanned), and the ratios are printed both with and without
// that share.

#include "barcode/PageSearch.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A4 at 300 dpi.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kAllLinear = 1 | 2 | 4 | 16 | 64 | 512;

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
    page.resize(kWidth, kHeight, 0);
    std::memset(page.getRawData(), 255, size_t(page.stride()) * kHeight);
    page.setResolution(300, 300);
    return place(dir, page, "-b EANX -d 590123412345", "", 200, 300) &&
           place(dir, page, "-b CODE128 -d Ondrel-2026 --quietzones", "", 1300, 400) &&
           place(dir, page, "-b CODE39 -d PAGE7 --quietzones", "-r180", 300, 1500) &&
           place(dir, page, "-b C25INTER -d 12345678 --quietzones", "", 1400, 2200) &&
           place(dir, page, "-b UPCA -d 72527273070", "-cw", 400, 2500);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStandardCodecs();
    const ScratchDir dir;
    const std::string pagePgm = dir.file("page.pgm"), dotPgm = dir.file("dot.pgm");
    Image page;
    if (dir.path().empty() || !makePage(dir.path(), page) || !ImageCodec::Write(pagePgm, page, 75, "")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    {
        std::ofstream dot(dotPgm, std::ios::binary);
        dot << "P5\n1 1\n255\n" << char(255);
    }

    for (bool thorough : {true, false})
        timeMs(thorough ? "ours/scanForBarcodes thorough" : "ours/scanForBarcodes quick",
                                        [&, thorough](benchmark::State& s) {
                                            size_t found = 0;
                                            for (auto _ : s) {
                                                int full = 0, quick = 0;
                                                Zebrin::barcode_map_t barcodes;
                                                Zebrin::scanForBarcodes(page, kAllLinear, thorough, full, quick,
                                                                        barcodes);
                                                found = barcodes.size();
                                            }
                                            s.counters["symbols"] = double(found);
                                        });
    timeMs("peer/zbarimg", [&](benchmark::State& s) {
        runCommand(s, "zbarimg -q -Si25.min-length=2 '" + pagePgm + "' >/dev/null 2>&1");
    });
    timeMs("peer/zbarimg (start-up, one pixel)", [&](benchmark::State& s) {
        runCommand(s, "zbarimg -q '" + dotPgm + "' >/dev/null 2>&1; true");
    });

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit grey) with five linear symbols, ours / peer:\n", kWidth,
                kHeight);
    const char* baseline = "peer/zbarimg (start-up, one pixel)";
    printRatio(collector, "thorough page search vs zbarimg", "ours/scanForBarcodes thorough", "peer/zbarimg",
               baseline);
    printRatio(collector, "quick page search vs zbarimg", "ours/scanForBarcodes quick", "peer/zbarimg", baseline);

    return 0;
}
