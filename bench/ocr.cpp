// Text recognition of 20 A4 text pages at 300 dpi through recognizePage (the
// clean 1-bit copy, the hand-over file and the OCR program Glyphmere running
// tesseract), timed beside tesseract run directly on the same pages with
// hOCR output, as a user would run it.
//
// Both sides are whole programs on the same page files: ours is this program
// started again with --recognize and the pages, which reads them and
// recognises each through recognizePage.

#include "app/output/TextRecognition.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 20;
constexpr int kLines = 45;

const char* const kWords[] = {"the", "paper", "invoice", "delivery", "amount", "of", "and", "records", "March",
                              "customer", "reference", "account", "page", "signed", "office", "to", "total",
                              "number", "12", "2024", "payment", "received", "with", "thanks", "order"};

// The draw commands of one page of generated text lines.
std::string pageText(uint32_t& seed)
{
    std::string draw;
    for (int line = 0; line < kLines; ++line) {
        std::string text;
        for (int word = 0; word < 9; ++word)
            text += std::string(word ? " " : "") + kWords[nextNoise(seed) % std::size(kWords)];
        draw += " -annotate +250+" + std::to_string(330 + line * 66) + " '" + text + "'";
    }
    return draw;
}

}  // namespace

// The --recognize side: every page file through recognizePage.
int recognize(int count, char** files)
{
    if (count < 1)
        return 2;
    registerAllCodecs();
    // The hand-over file goes beside the pages.
    OcrEnvironment env = OcrEnvironment::standard();
    env.program = ONDREL_GLYPHMERE;
    env.temporaryFolder = std::filesystem::path(files[0]).parent_path().string();
    for (int p = 0; p < count; ++p) {
        Image page;
        if (ImageCodec::Read(files[p], page) <= 0)
            return 1;
        page.setResolution(300, 300);
        if (!recognizePage(page, p + 1, {1, 0, true}, env).text)
            return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--recognize") == 0)
        return recognize(argc - 2, argv + 2);
    initBenchmarks(argc, argv);
    const ScratchDir dir;
    if (dir.path().empty())
        return 1;
    std::vector<std::string> ours = {std::filesystem::read_symlink("/proc/self/exe").string(), "--recognize"};
    std::string peer;
    uint32_t seed = 7;
    for (int p = 0; p < kPages; ++p) {
        const std::string file = dir.file("page" + std::to_string(p) + ".pgm");
        const std::string make = "convert -size 2480x3508 xc:white -font "
                                 "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf -pointsize 44 "
                                 "-fill black" + pageText(seed) + " -depth 8 pgm:" + file;
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "cannot make the test pages\n");
            return 1;
        }
        ours.push_back(file);
        peer += "tesseract '" + file + "' '" + file + "' --dpi 300 -l eng hocr 2>/dev/null && ";
    }
    benchProgram("ours/recognizePage x20", ours);
    benchProgram("peer/tesseract hocr x20", {"sh", "-c", peer + "true"});

    Collector c;
    runBenchmarks(c);

    std::printf("\n%d A4 text pages at 300 dpi (2480 x 3508, 8-bit grey), ours / tesseract:\n", kPages);
    printComparison(c, "recognition to hOCR vs tesseract", "ours/recognizePage x20", "peer/tesseract hocr x20");
    return 0;
}
