// The JPEG codec on A4 pages at 300 dpi beside libjpeg-turbo's own programs:
// decoding against djpeg, encoding at quality 85 against cjpeg (both with
// libjpeg's default 2 x 2 chroma sampling), and a lossless quarter turn
// against jpegtran -rotate 90, made by the codec and by the page pipeline
// (the rotation setting, no other step).
//
// Every side is a program reading the same file and writing the same kind of
// file, fresh each run: ours is imgtool (the codec registry) and, for the
// turn, pagestep.
// Ours holds the whole page in memory between reading and writing, as the
// application does; djpeg and cjpeg pass a few rows at a time from input to
// output. So the program comparison counts, on our side only, what taking a
// page's worth of fresh memory from the kernel costs.
//
// A second decode comparison runs both sides in this process, each into a
// page buffer of its own taken afresh for every decode: ours through the
// codec registry (read, then the lazy decode), the peer libjpeg called as
// djpeg calls it (same DCT method and upsampling, 16 rows a call). Both read
// the same file; neither writes.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/LibjpegPage.hpp"
#include "support/PeerBench.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The turned page is a whole number of 16-pixel blocks high, so that the turn
// is lossless and the codec does not hand it to the pixel path.
constexpr int kTurnHeight = 3504;

bool cjpeg(const std::string& options, const std::string& in, const std::string& out)
{
    return std::system(("cjpeg " + options + " -outfile '" + out + "' '" + in + "'").c_str()) == 0;
}

bool decodeWithCodec(const std::string& path)
{
    Image image;
    return ImageCodec::Read(path, image) == 1 && image.getRawData() != nullptr;
}

// libjpeg as djpeg drives it, from the file.
bool decodeWithLibjpeg(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const bool decoded =
        decodePageWithLibjpeg([file](jpeg_decompress_struct& cinfo) { jpeg_stdio_src(&cinfo, file); });
    std::fclose(file);
    return decoded;
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerAllCodecs();
    const ScratchDir dir;
    Image colour = scannedPage(3), gray = scannedPage(1), turn = scannedPage(3, kA4Width, kTurnHeight);
    Image tiny = scannedPage(1, 1, 1);
    const std::string ppm = dir.file("colour.ppm"), pgm = dir.file("gray.pgm"), turnPpm = dir.file("turn.ppm");
    const std::string colourJpg = dir.file("colour.jpg"), grayJpg = dir.file("gray.jpg"),
                      turnJpg = dir.file("turn.jpg"), tinyPgm = dir.file("tiny.pgm");
    if (dir.path().empty() || !ImageCodec::Write(ppm, colour) || !ImageCodec::Write(pgm, gray) ||
        !ImageCodec::Write(turnPpm, turn) || !ImageCodec::Write(tinyPgm, tiny) ||
        !cjpeg("-quality 85", ppm, colourJpg) || !cjpeg("-quality 85", pgm, grayJpg) ||
        !cjpeg("-quality 85", turnPpm, turnJpg)) {
        std::fprintf(stderr, "cannot make the test pages\n");
        return 1;
    }
    const std::string out = dir.file("out-");

    benchProgramWriting("ours/decode colour", {imgtool(), colourJpg, out + "ours.ppm"}, out);
    benchProgramWriting("peer/djpeg colour", {"djpeg", "-outfile", out + "peer.ppm", colourJpg}, out);
    benchProgramWriting("ours/decode gray", {imgtool(), grayJpg, out + "ours.pgm"}, out);
    benchProgramWriting("peer/djpeg gray", {"djpeg", "-outfile", out + "peer.pgm", grayJpg}, out);
    benchProgramWriting("ours/encode colour", {imgtool(), "--quality", "85", ppm, out + "ours-colour.jpg"}, out);
    benchProgramWriting("peer/cjpeg colour", {"cjpeg", "-quality", "85", "-outfile", out + "peer-colour.jpg", ppm},
                        out);
    benchProgramWriting("ours/encode gray", {imgtool(), "--quality", "85", pgm, out + "ours-gray.jpg"}, out);
    benchProgramWriting("peer/cjpeg gray", {"cjpeg", "-quality", "85", "-outfile", out + "peer-gray.jpg", pgm}, out);
    benchProgramWriting("ours/turn 90", {pagestep(), "turn-90", turnJpg, out + "ours-turn.jpg"}, out);
    benchProgramWriting("ours/pipeline turn 90", {pagestep(), "pipeline-turn-90", turnJpg, out + "ours-pipeline.jpg"},
                        out);
    benchProgramWriting("peer/jpegtran -rotate 90",
                        {"jpegtran", "-rotate", "90", "-outfile", out + "peer-turn.jpg", turnJpg}, out);
    benchProgramWriting("ours/start-up (one pixel)", {imgtool(), tinyPgm, out + "tiny.pgm"}, out);
    benchInProcess("ours/in-process decode colour", [&] { return decodeWithCodec(colourJpg); });
    benchInProcess("peer/libjpeg in-process colour", [&] { return decodeWithLibjpeg(colourJpg); });
    benchInProcess("ours/in-process decode gray", [&] { return decodeWithCodec(grayJpg); });
    benchInProcess("peer/libjpeg in-process gray", [&] { return decodeWithLibjpeg(grayJpg); });

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 pages at 300 dpi (%d x %d), quality 85, 2 x 2 chroma sampling, ours / peer:\n", kA4Width,
                kA4Height);
    printComparison(c, "decode colour vs djpeg", "ours/decode colour", "peer/djpeg colour");
    printComparison(c, "decode gray vs djpeg", "ours/decode gray", "peer/djpeg gray");
    printComparison(c, "encode colour vs cjpeg", "ours/encode colour", "peer/cjpeg colour");
    printComparison(c, "encode gray vs cjpeg", "ours/encode gray", "peer/cjpeg gray");
    printComparison(c, "lossless quarter turn vs jpegtran", "ours/turn 90", "peer/jpegtran -rotate 90");
    printComparison(c, "the page pipeline's quarter turn vs jpegtran", "ours/pipeline turn 90",
                    "peer/jpegtran -rotate 90");
    printInProcessComparison(c, "decode colour in this process vs libjpeg", "ours/in-process decode colour",
                   "peer/libjpeg in-process colour");
    printInProcessComparison(c, "decode gray in this process vs libjpeg", "ours/in-process decode gray",
                   "peer/libjpeg in-process gray");
    const uint64_t pixels = uint64_t(kA4Width) * kA4Height;
    printDecodeMemory(c, "decode colour, memory", "ours/decode colour", "ours/start-up (one pixel)", pixels * 3,
                      fileSize(colourJpg));
    printDecodeMemory(c, "decode gray, memory", "ours/decode gray", "ours/start-up (one pixel)", pixels,
                      fileSize(grayJpg));
    return 0;
}
