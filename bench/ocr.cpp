// Text recognition of 20 A4 text pages at 300 dpi through recognizePage (the
// clean 1-bit copy, the hand-over file and the OCR program Glyphmere running
// tesseract), timed beside tesseract run directly on the same pages with
// hOCR output, as a user would run it.
//
// Both sides pay for starting programs and for files; the baseline run
// (tesseract printing its version) is the peer's start-up alone.

#include "app/output/TextRecognition.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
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

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStandardCodecs();
    const ScratchDir dir;
    if (dir.path().empty())
        return 1;
    std::vector<std::string> files;
    static std::vector<Image> pages(kPages);
    uint32_t seed = 7;
    for (int p = 0; p < kPages; ++p) {
        const std::string file = dir.file("page" + std::to_string(p) + ".pgm");
        const std::string make = "convert -size 2480x3508 xc:white -font "
                                 "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf -pointsize 44 "
                                 "-fill black" + pageText(seed) + " -depth 8 pgm:" + file;
        if (std::system(make.c_str()) != 0 || ImageCodec::Read(file, pages[p]) <= 0) {
            std::fprintf(stderr, "cannot make the test pages\n");
            return 1;
        }
        pages[p].setResolution(300, 300);
        files.push_back(file);
    }
    static OcrEnvironment env;
    env.program = ONDREL_GLYPHMERE;
    env.temporaryFolder = dir.path();
    env.home = dir.path();

    timeMs("ours/recognizePage x20", [](benchmark::State& s) {
        for (auto _ : s)
            for (int p = 0; p < kPages; ++p)
                if (!recognizePage(pages[p], p + 1, {1, 0, true}, env))
                    s.SkipWithError("a page was not recognised");
    });
    std::string peer;
    for (const std::string& file : files)
        peer += "tesseract '" + file + "' '" + file + "' --dpi 300 -l eng hocr 2>/dev/null && ";
    timeMs("peer/tesseract hocr x20", [=](benchmark::State& s) { runCommand(s, peer + "true"); });
    std::string startUp;
    for (int p = 0; p < kPages; ++p)
        startUp += "tesseract --version >/dev/null 2>&1 && ";
    timeMs("peer/tesseract start-up x20", [=](benchmark::State& s) { runCommand(s, startUp + "true"); });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\n%d A4 text pages at 300 dpi (2480 x 3508, 8-bit grey), ours / tesseract:\n", kPages);
    printRatio(c, "recognition to hOCR vs tesseract", "ours/recognizePage x20", "peer/tesseract hocr x20",
               "peer/tesseract start-up x20");
    return 0;
}
