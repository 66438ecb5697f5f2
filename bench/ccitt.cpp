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
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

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

// The page as a 1-bit image (set bits white), read from ImageMagick's PBM.
bool loadPage(const std::string& dir, Image& page)
{
    const std::string pbm = dir + "/page.pbm";
    const std::string command = "convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " xc:white -font DejaVu-Sans -pointsize 36 -fill black -annotate +150+160 '" +
                                pageText() + "' -monochrome '" + pbm + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream in(pbm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    in >> magic >> w >> h;
    in.get();
    if (magic != "P4" || w != kWidth || h != kHeight)
        return false;
    page.spp = 1;
    page.bps = 1;
    page.resize(w, h, 0);
    const size_t bytes = size_t(page.stride()) * h;
    in.read(reinterpret_cast<char*>(page.getRawData()), std::streamsize(bytes));
    for (size_t i = 0; i < bytes; ++i)  // PBM sets black bits
        page.getRawData()[i] = uint8_t(~page.getRawData()[i]);
    return bool(in);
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
    char dirTemplate[] = "/tmp/ondrel-bench-XXXXXX";
    const char* made = mkdtemp(dirTemplate);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = made;
    Image page;
    const std::string none = dir + "/none.tif", g4 = dir + "/g4.tif", out = dir + "/out.tif";
    if (!loadPage(dir, page) || !writeTiff(page, none, "none") || !writeTiff(page, g4, "g4")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    std::ostringstream encoded;
    EncodeCCITT(encoded, page.getRawData(), page.w, page.h, 0, false);
    const std::string data = encoded.str();

    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
    ms(benchmark::RegisterBenchmark("ours/EncodeCCITT", [&](benchmark::State& s) {
        for (auto _ : s) {
            std::ostringstream sink;
            EncodeCCITT(sink, page.getRawData(), page.w, page.h, 0, false);
            benchmark::DoNotOptimize(sink.tellp());
        }
    }));
    ms(benchmark::RegisterBenchmark("peer/tiffcp -c g4", [&](benchmark::State& s) {
        runCommand(s, "tiffcp -c g4 '" + none + "' '" + out + "'");
    }));
    ms(benchmark::RegisterBenchmark("ours/DecodeCCITT", [&](benchmark::State& s) {
        for (auto _ : s) {
            std::istringstream in(data);
            benchmark::DoNotOptimize(DecodeCCITT(in, kWidth, kHeight, -1, false, false, false).size());
        }
    }));
    ms(benchmark::RegisterBenchmark("peer/tiffcp -c none of g4", [&](benchmark::State& s) {
        runCommand(s, "tiffcp -c none '" + g4 + "' '" + out + "'");
    }));
    ms(benchmark::RegisterBenchmark("peer/tiffcp -c none (read and write only)", [&](benchmark::State& s) {
        runCommand(s, "tiffcp -c none '" + none + "' '" + out + "'");
    }));

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nA4 text page at 300 dpi (%d x %d, 1-bit, %zu bytes of Group 4), ours / peer:\n", kWidth, kHeight,
                data.size());
    const char* baseline = "peer/tiffcp -c none (read and write only)";
    printRatio(collector, "Group 4 encode vs tiffcp -c g4", "ours/EncodeCCITT", "peer/tiffcp -c g4", baseline);
    printRatio(collector, "Group 4 decode vs tiffcp -c none", "ours/DecodeCCITT", "peer/tiffcp -c none of g4",
               baseline);

    for (const auto& f : {dir + "/page.pbm", none, g4, out})
        std::remove(f.c_str());
    rmdir(dir.c_str());
    return 0;
}
