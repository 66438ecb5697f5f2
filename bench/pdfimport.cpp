// PDF page import: a 20-page vector document read page by page through the
// codec registry at 300 dpi, as the application's file import reads it,
// timed beside pdftoppm rendering the same pages at 300 dpi.
//
// Each of our pages opens the file anew (page script, pdfinfo, pdftoppm), as
// the import does; pdftoppm renders all pages in one run and writes them to
// /dev/null. The ratio without the peer's fixed cost subtracts one pdftoppm
// run on the first page alone.

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"

#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 20;

// Line art on a Letter page: a grid of curves, filled shapes and a few lines
// of text, different on every page.
std::string pageContent(int page)
{
    std::string c = "0.5 w\n";
    for (int row = 0; row < 40; ++row)
        for (int col = 0; col < 12; ++col) {
            const int x = 40 + col * 45, y = 60 + row * 17;
            c += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 15) + " " +
                 std::to_string(y + 12 + (row + page) % 5) + " " + std::to_string(x + 30) + " " +
                 std::to_string(y - 6) + " " + std::to_string(x + 40) + " " + std::to_string(y + 4) + " c S\n";
            if ((row * 12 + col + page) % 7 == 0)
                c += "0." + std::to_string((row + col) % 9) + " g " + std::to_string(x) + " " + std::to_string(y) +
                     " 20 8 re f 0 g\n";
        }
    c += "BT /F1 14 Tf 40 740 Td (Vector page " + std::to_string(page + 1) + " of a benchmark document) Tj ET\n";
    return c;
}

// The document, with a classic cross-reference table.
std::string vectorDocument()
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int page = 0; page < kPages; ++page) {
        const int pageObject = int(objects.size()) + 1;
        const std::string content = pageContent(page);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(pageObject + 1) +
                          " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                          ">> >> >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                          "endstream");
        kids += std::to_string(pageObject) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        const std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

bool importAll(const std::string& path)
{
    for (int index = 0; index < kPages; ++index) {
        Image image;
        if (ImageCodec::Read(path, image, "", index) != -kPages || !image.getRawData() || image.w != 2550)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerAllCodecs();
    registerKanlo();
    const ScratchDir scratch;
    const std::string pdf = scratch.file("vector.pdf");
    {
        std::ofstream out(pdf, std::ios::binary);
        out << vectorDocument();
    }
    // The import's diagnostics ("falling back ...", one per page) would bury the timings.
    std::cerr.setstate(std::ios::failbit);

    timeMs("ours/PDF import through the registry", [&](benchmark::State& s) {
        for (auto _ : s)
            if (!importAll(pdf))
                s.SkipWithError("import failed");
    });
    timeMs("peer/pdftoppm -r 300", [&](benchmark::State& s) {
        runCommand(s, "pdftoppm -r 300 '" + pdf + "' > /dev/null");
    });
    timeMs("peer/pdftoppm -r 300, first page only", [&](benchmark::State& s) {
        runCommand(s, "pdftoppm -r 300 -f 1 -l 1 '" + pdf + "' > /dev/null");
    });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\n%d vector pages at 300 dpi, ours / peer:\n", kPages);
    printRatio(c, "PDF import vs pdftoppm", "ours/PDF import through the registry", "peer/pdftoppm -r 300",
               "peer/pdftoppm -r 300, first page only");
    return 0;
}
