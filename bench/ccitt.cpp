// Group 4 fax coding of a 300 dpi A4 text page, timed beside libtiff: our
// encoder against `tiffcp -c g4`, our decoder against `tiffcp -c none` of the
// Group 4 file.
//
// The page is typeset by ImageMagick. tiffcp runs as a program on TIFF files,
// so its times include starting the program and reading and writing the page;
// its baseline run copies the uncompressed page, and the ratios are printed
// both with and without that share.

#include "image/CCITT.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A4 at 300 dpi.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// Lines of words of varying length, deterministic, about a page of 12 pt text.
std::string pageText()
{
    static const char* const words[] = {"scanning", "the",   "page",     "of",      "a",     "document", "is",
                                        "written",  "as",    "facsimile", "data",   "with",  "Group",    "4",
                                        "codes",    "while", "white",    "runs",    "and",   "black",    "edges",
                                        "alternate", "along", "every",   "line",    "TIFF",  "PDF",      "1728"};
    std::string text;
    uint32_t seed = 7;
    for (int line = 0; line < 72; ++line) {
        std::string row;
        while (row.size() < 78) {
            seed = seed * 1664525u + 1013904223u;
            row += words[(seed >> 16) % (sizeof words / sizeof *words)];
            row += ' ';
        }
        text += row + "\\n";  // ImageMagick turns the two characters into a line end
    }
    return text;
}

// The page as a 1-bit image, typeset by ImageMagick.
bool loadPage(const std::string& dir, Image& page)
{
    const std::string pbm = dir + "/page.pbm";
    const std::string command = "convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " xc:white -font DejaVu-Sans -pointsize 36 -fill black -annotate +150+160 '" +
                                pageText() + "' -monochrome '" + pbm + "'";
    return std::system(command.c_str()) == 0 && ImageCodec::Read(pbm, page) == 1 && page.bps == 1 &&
           page.w == kWidth && page.h == kHeight;
}

bool writeTiff(Image& page, const std::string& path, const char* options)
{
    std::ofstream out(path, std::ios::binary);
    return ImageCodec::Write(&out, page, "tif", "", 75, options) && out.flush();
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStandardCodecs();
    const ScratchDir scratch;
    const std::string& dir = scratch.path();
    Image page;
    const std::string none = dir + "/none.tif", g4 = dir + "/g4.tif", out = dir + "/out.tif";
    if (dir.empty() || !loadPage(dir, page) || !writeTiff(page, none, "none") || !writeTiff(page, g4, "g4")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    std::ostringstream encoded;
    EncodeCCITT(encoded, page.getRawData(), page.w, page.h, 0, false);
    const std::string data = encoded.str();

    timeMs("ours/EncodeCCITT", [&](benchmark::State& s) {
        for (auto _ : s) {
            std::ostringstream sink;
            EncodeCCITT(sink, page.getRawData(), page.w, page.h, 0, false);
            benchmark::DoNotOptimize(sink.tellp());
        }
    });
    timeMs("peer/tiffcp -c g4", [&](benchmark::State& s) {
        runCommand(s, "tiffcp -c g4 '" + none + "' '" + out + "'");
    });
    timeMs("ours/DecodeCCITT", [&](benchmark::State& s) {
        for (auto _ : s) {
            std::istringstream in(data);
            benchmark::DoNotOptimize(DecodeCCITT(in, kWidth, kHeight, -1, false, false, false).size());
        }
    });
    timeMs("peer/tiffcp -c none of g4", [&](benchmark::State& s) {
        runCommand(s, "tiffcp -c none '" + g4 + "' '" + out + "'");
    });
    timeMs("peer/tiffcp -c none (read and write only)", [&](benchmark::State& s) {
        runCommand(s, "tiffcp -c none '" + none + "' '" + out + "'");
    });

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nA4 text page at 300 dpi (%d x %d, 1-bit, %zu bytes of Group 4), ours / peer:\n", kWidth, kHeight,
                data.size());
    const char* baseline = "peer/tiffcp -c none (read and write only)";
    printRatio(collector, "Group 4 encode vs tiffcp -c g4", "ours/EncodeCCITT", "peer/tiffcp -c g4", baseline);
    printRatio(collector, "Group 4 decode vs tiffcp -c none", "ours/DecodeCCITT", "peer/tiffcp -c none of g4",
               baseline);

    return 0;
}
