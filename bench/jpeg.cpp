// The JPEG codec on an A4 colour page at 300 dpi, timed beside libjpeg's own
// programs: a full decode against djpeg, and a lossless quarter turn written
// out against jpegtran -rotate 90.
//
// The page is a PPM made here and encoded by cjpeg. The peers run as
// programs on files, so their times include starting the program and the
// file I/O; ours read and write files too. A baseline run of each peer on an
// 8 x 8 file measures its start-up, and the ratios are printed with and
// without that share.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "image/JPEGCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A4 at 300 dpi.
constexpr int kWidth = 2480;
constexpr int kHeight = 3504;  // a whole number of 16-pixel blocks, so the turn is lossless

bool writePage(const std::string& ppm, int w, int h)
{
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    std::vector<char> row(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool ink = ((x / 40) + (y / 60)) % 7 == 0 || (y % 50 < 3);
            row[std::size_t(x) * 3] = char(ink ? 20 : 240 - (x * 30 / w));
            row[std::size_t(x) * 3 + 1] = char(ink ? 30 : 235 - (y * 20 / h));
            row[std::size_t(x) * 3 + 2] = char(ink ? 120 : 230);
        }
        out.write(row.data(), std::streamsize(row.size()));
    }
    return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStandardCodecs();
    const ScratchDir scratch;
    const std::string& dir = scratch.path();
    const std::string ppm = dir + "/page.ppm", page = dir + "/page.jpg", out = dir + "/out.jpg";
    const std::string tinyPpm = dir + "/tiny.ppm", tiny = dir + "/tiny.jpg";
    if (dir.empty() || !writePage(ppm, kWidth, kHeight) || !writePage(tinyPpm, 8, 8) ||
        std::system(("cjpeg -quality 85 '" + ppm + "' > '" + page + "'").c_str()) != 0 ||
        std::system(("cjpeg '" + tinyPpm + "' > '" + tiny + "'").c_str()) != 0) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }

    timeMs("ours/read and decode", [&](benchmark::State& s) {
        for (auto _ : s) {
            Image image;
            if (ImageCodec::Read(page, image) != 1 || !image.getRawData())
                s.SkipWithError("read failed");
        }
    });
    timeMs("ours/read, turn 90, write", [&](benchmark::State& s) {
        // The transform's progress line would fill the report.
        std::streambuf* console = std::cerr.rdbuf(nullptr);
        for (auto _ : s) {
            Image image;
            if (ImageCodec::Read(page, image) != 1 || !image.getCodec()->rotate(image, 90) ||
                !ImageCodec::Write(out, image, 85, ""))
                s.SkipWithError("turn failed");
        }
        std::cerr.rdbuf(console);
        std::cerr.clear();
    });
    timeMs("peer/djpeg", [&](benchmark::State& s) {
        runCommand(s, "djpeg -pnm -outfile /dev/null '" + page + "'");
    });
    timeMs("peer/jpegtran -rotate 90", [&](benchmark::State& s) {
        runCommand(s, "jpegtran -rotate 90 -outfile '" + out + "' '" + page + "'");
    });
    timeMs("peer/djpeg (start-up, 8 x 8)", [&](benchmark::State& s) {
        runCommand(s, "djpeg -pnm -outfile /dev/null '" + tiny + "'");
    });
    timeMs("peer/jpegtran (start-up, 8 x 8)", [&](benchmark::State& s) {
        runCommand(s, "jpegtran -rotate 90 -outfile '" + out + "' '" + tiny + "'");
    });

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nA4 colour page at 300 dpi (%d x %d, 4:2:0, quality 85), ours / peer:\n", kWidth, kHeight);
    printRatio(collector, "full decode vs djpeg", "ours/read and decode", "peer/djpeg", "peer/djpeg (start-up, 8 x 8)");
    printRatio(collector, "lossless turn and write vs jpegtran -rotate 90", "ours/read, turn 90, write",
               "peer/jpegtran -rotate 90", "peer/jpegtran (start-up, 8 x 8)");

    return 0;
}
