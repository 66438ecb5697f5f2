// The scanner filter chain beside the peers a user would pick instead.
//
// JPEG pages: twenty A4 colour pages at 300 dpi with 2 x 2 chroma sampling
// (cjpeg at qualities 75 to 94), decoded by ezj and by libjpeg, both in this
// process from the same bytes in memory, libjpeg driven as djpeg drives it
// (slow integer DCT, fancy upsampling, SIMD) into a page buffer; and the same
// twenty pages as programs, scantool jpeg-decode (the jpeg filter into a file
// sink) against djpeg, each side writing PNM files.
//
// Line filters: an A4 colour page mirrored, turned gray, scaled to 200 dpi,
// dithered and thresholded by one scantool filter chain, against netpbm's
// pipeline pamflip -lr | ppmtopgm | pamscale | pamditherbw.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "scanners/filters/Ezj.hpp"

#include "support/LibjpegPage.hpp"
#include "support/PeerBench.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 20;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool decodeWithEzj(const std::string& jpeg)
{
    ezjContext* c = ezjInit();
    const int result = c ? ezjDecode(c, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()) : -1;
    const bool ok = result == kEzjDecoded && ezjGetImage(c);
    if (ok)
        benchmark::DoNotOptimize(ezjGetImage(c)[size_t(ezjGetWidth(c)) * ezjGetHeight(c)]);
    ezjDone(c);
    return ok;
}

bool decodeWithLibjpeg(const std::string& jpeg)
{
    return decodePageWithLibjpeg([&jpeg](jpeg_decompress_struct& cinfo) {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    });
}

// A shell loop over the pages that starts without the outputs of an earlier
// run, so no run replaces a file: `command` has IN and OUT in it.
std::vector<std::string> overPages(const std::string& dir, const std::string& command)
{
    std::string script = "rm -f " + dir + "/out-*; for i in";
    for (int i = 0; i < kPages; ++i)
        script.append(" ").append(std::to_string(i));
    script += "; do IN=" + dir + "/page$i.jpg; OUT=" + dir + "/out-$i.ppm; " + command + " || exit 1; done";
    return {"sh", "-c", script};
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerAllCodecs();
    const ScratchDir dir;
    Image colour = scannedPage(3);
    const std::string ppm = dir.file("colour.ppm");
    if (dir.path().empty() || !ImageCodec::Write(ppm, colour)) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }
    std::vector<std::string> pages;
    for (int i = 0; i < kPages; ++i) {
        const std::string jpeg = dir.file("page" + std::to_string(i) + ".jpg");
        const std::string command = "cjpeg -quality " + std::to_string(75 + i) + " -sample 2x2 -outfile '" + jpeg +
                                    "' '" + ppm + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot make the JPEG pages\n");
            return 1;
        }
        pages.push_back(readAll(jpeg));
    }

    benchInProcess("ours/ezj 20 pages", [&] {
        return std::all_of(pages.begin(), pages.end(), decodeWithEzj);
    });
    benchInProcess("peer/libjpeg 20 pages", [&] {
        return std::all_of(pages.begin(), pages.end(), decodeWithLibjpeg);
    });
    benchProgram("ours/scantool jpeg-decode 20 pages",
                 overPages(dir.path(), std::string("'") + ONDREL_SCANTOOL_PATH + "' jpeg-decode $IN $OUT"));
    benchProgram("peer/djpeg 20 pages", overPages(dir.path(), "djpeg -outfile $OUT $IN"));

    const std::string out = dir.file("chain-");
    const int width = kA4Width * 2 / 3, height = kA4Height * 2 / 3;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    benchProgramWriting("ours/filter chain",
                        {ONDREL_SCANTOOL_PATH, "filter", "mirror", "gray", "scale=" + size, "dither", "threshold", ppm,
                         out + "ours.pbm"},
                        out);
    benchProgram("peer/netpbm pipeline",
                 {"sh", "-c",
                  "pamflip -lr '" + ppm + "' | ppmtopgm | pamscale -width " + std::to_string(width) + " -height " +
                      std::to_string(height) + " | pamditherbw"},
                 out + "peer.pbm");

    Collector c;
    runBenchmarks(c);

    std::printf("\n%d A4 pages at 300 dpi (%d x %d), 2 x 2 chroma sampling, ours / peer:\n", kPages, kA4Width,
                kA4Height);
    printInProcessComparison(c, "ezj vs libjpeg as djpeg drives it", "ours/ezj 20 pages", "peer/libjpeg 20 pages");
    printComparison(c, "scantool jpeg-decode vs djpeg", "ours/scantool jpeg-decode 20 pages", "peer/djpeg 20 pages");
    std::printf("\nA4 colour page to %s bilevel, ours / peer:\n", size.c_str());
    printComparison(c, "mirror, gray, scale, dither, threshold vs netpbm", "ours/filter chain",
                    "peer/netpbm pipeline");
    return 0;
}
