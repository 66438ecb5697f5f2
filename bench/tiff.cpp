// TIFF reading and Group 4 coding on A4 pages at 300 dpi beside libtiff's
// tiffcp: LZW, deflate and Group 4 files decoded and written uncompressed
// (tiffcp -c none), and an uncompressed bilevel page coded as Group 4
// (tiffcp -c g4).
//
// The coded files are made by tiffcp, in strips of 64 rows; the Group 4 page
// also as one strip, as scanners and ImageMagick write it. Every side is a
// program reading the same file and writing a fresh uncompressed or Group 4
// TIFF file (each run's output is removed beforehand): ours is imgtool (the
// codec registry). The jobs differ only where the programs do: ours decodes
// the whole page into memory and writes it to a temporary file that then
// takes the output's name (the registry's safe write), tiffcp goes strip by
// strip. Both inflate deflate strips with libdeflate.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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
        while (row.size() < 78)
            row += std::string(words[(nextNoise(seed) >> 16) % (sizeof words / sizeof *words)]) + ' ';
        text += row + "\\n";  // ImageMagick turns the two characters into a line end
    }
    return text;
}

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The text page typeset by ImageMagick, as an uncompressed WhiteIsZero TIFF
// (the fax convention, which our Group 4 writer keeps and tiffcp copies).
bool makeTextPage(const ScratchDir& dir, const std::string& tif)
{
    const std::string pbm = dir.file("text.pbm"), g4 = dir.file("text-g4.tif");
    return shell("convert -size " + std::to_string(kA4Width) + "x" + std::to_string(kA4Height) +
                 " xc:white -font DejaVu-Sans -pointsize 36 -fill black -annotate +150+160 '" + pageText() +
                 "' -monochrome '" + pbm + "'") &&
           shell("'" + imgtool() + "' --options g4 '" + pbm + "' '" + g4 + "'") &&
           shell("tiffcp -c none '" + g4 + "' '" + tif + "'");
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    registerAllCodecs();
    const ScratchDir dir;
    Image colour = scannedPage(3), gray = scannedPage(1), tiny = scannedPage(1, 1, 1);
    const std::string colourTif = dir.file("colour.tif"), grayTif = dir.file("gray.tif"),
                      textTif = dir.file("text.tif"), tinyPgm = dir.file("tiny.pgm");
    if (dir.path().empty() || !ImageCodec::Write(colourTif, colour, 75, "none") ||
        !ImageCodec::Write(grayTif, gray, 75, "none") || !ImageCodec::Write(tinyPgm, tiny) ||
        !makeTextPage(dir, textTif)) {
        std::fprintf(stderr, "cannot make the test pages\n");
        return 1;
    }
    struct Coded {
        const char* what;
        const char* file;  // no comma: tiffcp reads "name,N" as page N of name
        std::string source;
        const char* tiffcp;
        uint64_t imageBytes;
    };
    const uint64_t pixels = uint64_t(kA4Width) * kA4Height;
    const Coded coded[] = {
        {"LZW colour", "lzw-colour.tif", colourTif, "-c lzw -r 64", pixels * 3},
        {"LZW gray", "lzw-gray.tif", grayTif, "-c lzw -r 64", pixels},
        {"deflate colour", "zip-colour.tif", colourTif, "-c zip -r 64", pixels * 3},
        {"deflate gray", "zip-gray.tif", grayTif, "-c zip -r 64", pixels},
        {"Group 4, strips", "g4-strips.tif", textTif, "-c g4 -r 64", (uint64_t(kA4Width) + 7) / 8 * kA4Height},
        {"Group 4, one strip", "g4-page.tif", textTif, "-c g4 -r 100000", (uint64_t(kA4Width) + 7) / 8 * kA4Height},
    };
    const std::string out = dir.file("out-");
    for (const Coded& c : coded) {
        const std::string file = dir.file(c.file);
        if (!shell("tiffcp " + std::string(c.tiffcp) + " '" + c.source + "' '" + file + "'")) {
            std::fprintf(stderr, "cannot make the %s page\n", c.what);
            return 1;
        }
        benchProgramWriting(std::string("ours/decode ") + c.what,
                            {imgtool(), "--options", "none", file, out + "ours.tif"}, out);
        benchProgramWriting(std::string("peer/tiffcp -c none ") + c.what,
                            {"tiffcp", "-c", "none", file, out + "peer.tif"}, out);
    }
    benchProgramWriting("ours/encode Group 4", {imgtool(), "--options", "g4", textTif, out + "ours-g4.tif"}, out);
    benchProgramWriting("peer/tiffcp -c g4", {"tiffcp", "-c", "g4", textTif, out + "peer-g4.tif"}, out);
    benchProgramWriting("ours/start-up (one pixel)", {imgtool(), tinyPgm, out + "tiny.pgm"}, out);

    Collector c;
    runBenchmarks(c);

    std::printf("\nA4 pages at 300 dpi (%d x %d), ours / peer:\n", kA4Width, kA4Height);
    for (const Coded& page : coded)
        printComparison(c, std::string("decode ") + page.what + " vs tiffcp -c none",
                        std::string("ours/decode ") + page.what, std::string("peer/tiffcp -c none ") + page.what);
    printComparison(c, "encode Group 4 vs tiffcp -c g4", "ours/encode Group 4", "peer/tiffcp -c g4");
    for (const Coded& page : coded)
        printDecodeMemory(c, std::string("decode ") + page.what + ", memory", std::string("ours/decode ") + page.what,
                          "ours/start-up (one pixel)", page.imageBytes,
                          fileSize(dir.file(page.file)));
    return 0;
}
