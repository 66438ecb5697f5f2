// Scanned pages into one PDF, 50 A4 pages at 300 dpi, beside the programs a
// user would pick instead: JPEG files passed through (img2pdf), and a
// multi-page Group 4 TIFF whose pages pass through as CCITT data (tiff2pdf).
//
// Every side is a program reading the same files and writing one document:
// ours is imgtool --pages, which lays each image on a page of its own as the
// application's export does. Both sides pass the pages' data through, so
// after the runs the bench checks that they did: pdfimages extracts every
// page's JPEG or CCITT data from both documents and the bytes must be equal
// (and, for JPEG, equal to the file), and qpdf checks our documents.

#include "support/PeerBench.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 50;

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// A word for the shell, in single quotes (the scratch paths hold none).
std::string quoted(const std::string& word)
{
    std::string text = "'";
    text += word;
    text += "'";
    return text;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image data pdfimages extracts with `mode` ("-j", "-ccitt") from every
// page of the document, in page order; empty when it fails.
std::vector<std::string> extracted(const ScratchDir& dir, const std::string& pdf, const std::string& mode)
{
    const std::string folder = dir.file("extracted");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::vector<std::string> images;
    if (!shell("pdfimages " + mode + " " + quoted(pdf) + " " + quoted(folder + "/image")))
        return images;
    const std::string extension = mode == "-j" ? ".jpg" : ".ccitt";
    for (int i = 0; i < kPages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/image-%03d", i);
        images.push_back(contents(folder + name + extension));
    }
    return images;
}

// Whether both documents carry the same data on every page, and `expected`
// too when it is given.
void printPassThrough(const ScratchDir& dir, const std::string& what, const std::string& ours,
                      const std::string& peer, const std::string& mode, const std::string& expected = "")
{
    const std::vector<std::string> a = extracted(dir, ours, mode), b = extracted(dir, peer, mode);
    bool same = !a.empty() && a == b;
    for (const std::string& image : a)
        same = same && !image.empty() && (expected.empty() || image == expected);
    const bool checked = shell("qpdf --check " + quoted(ours) + " > /dev/null");
    std::printf("%s: every page's data %s the peer's%s; qpdf --check %s\n", what.c_str(),
                same ? "is" : "is NOT", expected.empty() ? "" : " and the file's", checked ? "clean" : "FAILED");
}

}  // namespace

int main(int argc, char** argv)
{
    initBenchmarks(argc, argv);
    const ScratchDir dir;
    const std::string jpg = dir.file("page.jpg"), pbm = dir.file("page.pbm"), page = dir.file("page.tif"),
                      document = dir.file("document.tif");
    const std::string size = std::to_string(kA4Width) + "x" + std::to_string(kA4Height);
    std::string pages;
    for (int i = 0; i < kPages; ++i)
        pages += " '" + page + "'";
    // One Group 4 strip per page, the WhiteIsZero fax convention.
    if (dir.path().empty() ||
        !shell("convert -size " + size +
               " gradient:ivory-lightsteelblue -font DejaVu-Sans -pointsize 48 -fill black"
               " -annotate +200+300 'A scanned page, passed through as JPEG' -density 300"
               " -units PixelsPerInch -quality 85 '" + jpg + "'") ||
        !shell("convert -size " + size + " xc:white -font DejaVu-Sans -pointsize 36 -fill black -annotate +150+160 "
               "'A scanned page, passed through as Group 4 fax data' -density 300 -units PixelsPerInch -monochrome '" +
               pbm + "'") ||
        !shell(quoted(imgtool()) + " --options g4 " + quoted(pbm) + " " + quoted(page)) ||
        !shell("tiffcp -c g4 -r 100000" + pages + " '" + document + "'")) {
        std::fprintf(stderr, "cannot make the test pages\n");
        return 1;
    }

    std::vector<std::string> ours = {imgtool(), "--pages", "--options", "jpeg"};
    std::vector<std::string> peer = {"img2pdf"};
    for (int i = 0; i < kPages; ++i) {
        ours.push_back(jpg);
        peer.push_back(jpg);
    }
    ours.push_back(dir.file("ours-jpeg.pdf"));
    peer.insert(peer.end(), {"-o", dir.file("peer-jpeg.pdf")});
    benchProgram("ours/JPEG pages", ours, {dir.file("ours-jpeg.pdf")});
    benchProgram("peer/img2pdf", peer, {dir.file("peer-jpeg.pdf")});
    benchProgram("ours/Group 4 pages", {imgtool(), "--pages", "--options", "ccitt", document, dir.file("ours-g4.pdf")},
                 {dir.file("ours-g4.pdf")});
    benchProgram("peer/tiff2pdf", {"tiff2pdf", "-o", dir.file("peer-g4.pdf"), document}, {dir.file("peer-g4.pdf")});

    Collector c;
    runBenchmarks(c);

    std::printf("\n%d A4 pages at 300 dpi into one PDF, ours / peer:\n", kPages);
    printComparison(c, "JPEG files passed through vs img2pdf", "ours/JPEG pages", "peer/img2pdf");
    printComparison(c, "Group 4 TIFF passed through vs tiff2pdf", "ours/Group 4 pages", "peer/tiff2pdf");
    printPassThrough(dir, "JPEG pages", dir.file("ours-jpeg.pdf"), dir.file("peer-jpeg.pdf"), "-j", contents(jpg));
    printPassThrough(dir, "Group 4 pages", dir.file("ours-g4.pdf"), dir.file("peer-g4.pdf"), "-ccitt");
    return 0;
}
