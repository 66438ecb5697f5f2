// Page filters on a 300 dpi A4 gray page beside independent peers:
// Floyd–Steinberg against netpbm's `pamditherbw -fs`, the 3 x 3 median
// against ImageMagick's `-statistic Median 3x3` and the quarter turn against
// `-rotate 90` (one thread each, ours held to one core); our smoothing,
// sharpening and bilevel conversions without a peer.
//
// A page alone has every core: the median, a turn by 7 degrees and a
// bilinear reduction to 70 % split the page into bands, timed against
// libvips with its threads (`vips rank`, `vips affine` into the page's own
// frame, `vips resize --kernel linear`). The output of each with every core
// is compared byte for byte with its output on one core.
//
// Every side is a program reading the page from the same PGM file and writing
// the result to another: ours is pagestep. The quarter turn alone is also
// timed in this process on a colour page and on one of four times its pixels,
// whose time should be four times as long.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "processing/Rotate.hpp"

#include "support/PeerBench.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// vips affine arguments turning the page by `degrees` clockwise about its
// centre pixel into its own frame, bilinearly, as our rotate does.
std::vector<std::string> vipsTurn(const std::string& in, const std::string& out, double degrees)
{
    const double r = degrees / 180 * 3.141592653589793, c = std::cos(r), s = std::sin(r);
    const double cx = kA4Width / 2, cy = kA4Height / 2;
    // out = M in + d, with the centre fixed: d = centre - M centre.
    const double dx = cx - (c * cx - s * cy), dy = cy - (s * cx + c * cy);
    auto text = [](double v) { return std::to_string(v); };
    return {"vips", "affine", in, out, text(c) + " " + text(-s) + " " + text(s) + " " + text(c),
            "--interpolate", "bilinear", "--odx", text(dx), "--ody", text(dy),
            "--oarea", "0 0 " + std::to_string(kA4Width) + " " + std::to_string(kA4Height)};
}

// Whether pagestep writes the same bytes for STEP with every core as on one.
bool sameOnOneCore(const std::string& step, const std::string& in, const std::string& prefix)
{
    RunCost ignored;
    const std::string all = prefix + "every-core.pgm", one = prefix + "one-core.pgm";
    if (!runProgram({pagestep(), step, in, all}, ignored) ||
        !runProgram({pagestep(), "--cores", "1", step, in, one}, ignored))
        return false;
    std::string a, b;
    for (auto [path, bytes] : {std::pair{&all, &a}, std::pair{&one, &b}})
        if (FILE* f = std::fopen(path->c_str(), "rb")) {
            char buffer[65536];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                bytes->append(buffer, n);
            std::fclose(f);
        }
    return !a.empty() && a == b;
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerAllCodecs();
    setenv("MAGICK_THREAD_LIMIT", "1", 1);  // ImageMagick, like ours, on one core
    const ScratchDir dir;
    const std::string in = dir.file("page.pgm"), out = dir.file("out-");
    Image page = scannedPage(1);
    if (dir.path().empty() || !ImageCodec::Write(in, page, 75, "")) {
        std::fprintf(stderr, "cannot make the test page\n");
        return 1;
    }

    benchProgram("ours/Floyd-Steinberg 2 shades", {pagestep(), "floyd-steinberg", in, out + "ours-fs.pgm"});
    benchProgram("peer/pamditherbw -fs", {"pamditherbw", "-fs", in}, out + "peer-fs.pbm");
    benchProgram("ours/median radius 1", {pagestep(), "--cores", "1", "median", in, out + "ours-median.pgm"});
    benchProgram("peer/convert -statistic Median 3x3",
                 {"convert", in, "-statistic", "Median", "3x3", "pgm:" + out + "peer-median.pgm"});
    benchProgram("ours/quarter turn", {pagestep(), "--cores", "1", "turn-90", in, out + "ours-turn.pgm"});
    benchProgram("peer/convert -rotate 90", {"convert", in, "-rotate", "90", "pgm:" + out + "peer-turn.pgm"});
    Image colour = scannedPage(3), larger = scannedPage(3, 2 * kA4Width, 2 * kA4Height);
    benchInProcess("ours/rot90 A4 colour", [&] { rot90(colour, 90); return true; });
    benchInProcess("ours/rot90 4 x A4 colour", [&] { rot90(larger, 90); return true; });
    for (const char* step : {"smooth", "sharpen", "bilevelize", "bilevelize2"})
        benchProgram(std::string("ours/") + step, {pagestep(), "--cores", "1", step, in, out + step + ".pgm"});

    benchProgramWriting("ours/median radius 1, every core", {pagestep(), "median", in, out + "all-median.pgm"}, out);
    benchProgramWriting("peer/vips rank 3 3 4", {"vips", "rank", in, out + "vips-median.pgm", "3", "3", "4"}, out);
    benchProgramWriting("ours/rotate 7, every core", {pagestep(), "rotate=7", in, out + "all-rotate.pgm"}, out);
    benchProgramWriting("peer/vips affine 7 bilinear", vipsTurn(in, out + "vips-rotate.pgm", 7), out);
    benchProgramWriting("ours/scale 70 %, every core", {pagestep(), "scale=70", in, out + "all-scale.pgm"}, out);
    benchProgramWriting("peer/vips resize 0.7 linear",
                        {"vips", "resize", in, out + "vips-scale.pgm", "0.7", "--kernel", "linear"}, out);

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 page at 300 dpi (%d x %d, 8-bit gray), ours / peer:\n", kA4Width, kA4Height);
    printComparison(c, "Floyd-Steinberg vs pamditherbw -fs", "ours/Floyd-Steinberg 2 shades", "peer/pamditherbw -fs");
    printComparison(c, "median 3x3 vs ImageMagick", "ours/median radius 1", "peer/convert -statistic Median 3x3");
    printComparison(c, "quarter turn vs ImageMagick", "ours/quarter turn", "peer/convert -rotate 90");
    printInProcessComparison(c, "quarter turn of a colour page at 4 x the pixels, against A4 (4.0 is linear)",
                             "ours/rot90 4 x A4 colour", "ours/rot90 A4 colour");

    std::printf("\nThe same page alone, ours with every core / libvips with its threads:\n");
    printComparison(c, "median 3x3 vs vips rank", "ours/median radius 1, every core", "peer/vips rank 3 3 4");
    printComparison(c, "rotate 7 degrees vs vips affine", "ours/rotate 7, every core", "peer/vips affine 7 bilinear");
    printComparison(c, "scale to 70 % vs vips resize", "ours/scale 70 %, every core", "peer/vips resize 0.7 linear");
    for (const char* step : {"median", "rotate=7", "scale=70"})
        std::printf("%s: every core %s one core\n", step,
                    sameOnOneCore(step, in, out + "check-") ? "gives the same bytes as" : "DIFFERS from");
    return 0;
}
