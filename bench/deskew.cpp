// Deskew and crop of a 300 dpi A4 scan, timed beside unpaper deskewing the
// same page with its defaults and with a 10-degree scan range.
//
// The page is a white sheet with lines of text-like strokes, turned 1.5
// degrees about its centre, on a light feeder backing with the thin shadow
// line its edges cast: a page unpaper deskews (on a dark backing, or on paper
// as gray as the filters' test page, it finds no rotation and writes the page
// as it came). The flatbed detector needs a lid unlike the paper, so it is
// timed on the same sheet lying on a dark lid.
//
// Both sides are programs reading the scan from the same PGM file and writing
// the cut-out to another: ours is pagestep. ImageMagick then measures the skew
// left in every result, which shows that each of them deskewed the page.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An A4 sheet at 300 dpi turned by 1.5 degrees about the middle of the scan,
// with kStrip lines of backing scanned above and below it.
constexpr int kSheetWidth = 2480;
constexpr int kSheetHeight = 3508;
constexpr int kStrip = 60;
constexpr int kWidth = 2600;
constexpr int kHeight = 3700;
constexpr double kAngle = 1.5;
constexpr double kShadowWidth = 3;

// Levels: the text page's paper made white, as unpaper's gray filter would
// otherwise wipe it; a light and a dark backing, and the shadow line.
constexpr int kWhitening = 21;
constexpr int kPaperLevel = 217;  // the darkest paper of textPageSample
constexpr int kLightBacking = 246, kDarkBacking = 25, kShadow = 110;

Image makeScan(int backing, int shadow)
{
    Image scan;
    scan.spp = 1;
    scan.bps = 8;
    scan.resize(kWidth, kHeight, 0);
    scan.setResolution(300, 300);
    uint8_t* p = scan.getRawData();
    const double a = kAngle / 180 * 3.141592653589793, c = std::cos(a), s = std::sin(a);
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t noise = nextNoise(seed);
            // Sheet coordinates, the sheet's top edge rising to the right.
            const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
            const double i = dx * c - dy * s + kSheetWidth / 2.0, j = dx * s + dy * c + kSheetHeight / 2.0;
            const bool onSheet = i >= 0 && i < kSheetWidth && j >= 0 && j < kSheetHeight;
            const bool inShadow = shadow && !onSheet && i >= -kShadowWidth && i < kSheetWidth + kShadowWidth &&
                                  j >= -kShadowWidth && j < kSheetHeight + kShadowWidth;
            uint8_t v = uint8_t((inShadow ? shadow : backing) + (noise >> 24) % 9);
            if (onSheet) {
                v = textPageSample(int(i), int(j), kSheetWidth, kSheetHeight, noise);
                if (v >= kPaperLevel)
                    v = uint8_t(v + kWhitening);
            }
            p[size_t(y) * kWidth + x] = v;
        }
    return scan;
}

// The skew ImageMagick measures on a page file, in degrees, as it prints it.
std::string skewOf(const std::string& file)
{
    const std::string command = "convert '" + file + "' -deskew 40% -format '%[deskew:angle]' info: 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 64> buffer;
        while (fgets(buffer.data(), int(buffer.size()), pipe))
            out += buffer.data();
        pclose(pipe);
    }
    return out.empty() ? "(not measured)" : out;
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerAllCodecs();
    const ScratchDir dir;
    const std::string feeder = dir.file("feeder.pgm"), flatbed = dir.file("flatbed.pgm");
    const std::string ours = dir.file("ours.pgm"), defaults = dir.file("unpaper.pgm"),
                      wide = dir.file("unpaper-wide.pgm");
    Image feederScan = makeScan(kLightBacking, kShadow), flatbedScan = makeScan(kDarkBacking, 0);
    if (dir.path().empty() || !ImageCodec::Write(feeder, feederScan, 75, "") ||
        !ImageCodec::Write(flatbed, flatbedScan, 75, "")) {
        std::fprintf(stderr, "cannot make the test pages\n");
        return 1;
    }

    benchProgram("ours/feeder detection and cut",
                 {pagestep(), "deskew-feeder=" + std::to_string(kStrip), feeder, ours});
    benchProgram("ours/flatbed detection and cut (dark lid)",
                 {pagestep(), "deskew-flatbed", flatbed, dir.file("ours-flatbed.pgm")});
    benchProgram("peer/unpaper defaults", {"unpaper", "-q", "--overwrite", feeder, defaults});
    benchProgram("peer/unpaper --deskew-scan-range 10",
                 {"unpaper", "-q", "--overwrite", "--deskew-scan-range", "10", feeder, wide});

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 scan at 300 dpi (%d x %d, 8-bit gray, turned %.1f degrees), ours / unpaper:\n", kWidth,
                kHeight, kAngle);
    for (const std::string peer : {"peer/unpaper defaults", "peer/unpaper --deskew-scan-range 10"}) {
        printComparison(c, "feeder detection and cut vs " + peer.substr(5), "ours/feeder detection and cut", peer);
        printComparison(c, "flatbed detection and cut vs " + peer.substr(5),
                        "ours/flatbed detection and cut (dark lid)", peer);
    }
    std::printf("skew left (ImageMagick -deskew, degrees): the page %s, ours %s, unpaper defaults %s, unpaper "
                "--deskew-scan-range 10 %s\n",
                skewOf(feeder).c_str(), skewOf(ours).c_str(), skewOf(defaults).c_str(), skewOf(wide).c_str());
    return 0;
}
