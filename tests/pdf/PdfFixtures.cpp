// Helpers for the PDF writer tests.

#include <gtest/gtest.h>

#include "PdfFixtures.hpp"

#include "TestSupport.hpp"

#include "pdf/PDFCodec.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <zlib.h>

namespace pdftest {

namespace {

// The writer consults the registry for the JPEG codecs, and a writer codec
// leaves the registry on destruction: both want the codecs in place.
const bool registered = (registerAllCodecs(), true);

}  // namespace

// A match counts only at the start of a line, so a search for "1 0 obj" does not stop inside "11 0
// obj". The scan runs to the end and keeps the last match, because an appended update may define
// the same number again and the later definition is the valid one.
std::string objectBody(const std::string& pdf, unsigned number)
{
    const std::string header = std::to_string(number) + " 0 obj\n";
    size_t at = std::string::npos;
    for (size_t k = pdf.find(header); k != std::string::npos; k = pdf.find(header, k + 1))
        if (k == 0 || pdf[k - 1] == '\n')
            at = k;
    if (at == std::string::npos)
        return "";
    const size_t start = at + header.size();
    const size_t end = pdf.find("\nendobj\n", start);
    return end == std::string::npos ? "" : pdf.substr(start, end - start);
}

std::string streamData(const std::string& pdf, unsigned number)
{
    // An absent or unterminated object arrives here as an empty body, finds neither marker and
    // gives an empty result.
    const std::string body = objectBody(pdf, number);
    const size_t start = body.find(">>stream\n");
    // Searching from the back keeps data that happens to contain the end marker in one piece. The
    // blank after "endstream" is part of the match.
    const size_t end = body.rfind("\nendstream ");
    if (start == std::string::npos || end == std::string::npos)
        return "";
    // 9 is the length of ">>stream\n".
    return body.substr(start + 9, end - start - 9);
}

std::vector<std::string> referencesAfter(const std::string& text, const std::string& key)
{
    std::vector<std::string> numbers;
    for (size_t k = text.find(key); k != std::string::npos; k = text.find(key, k + 1)) {
        size_t end = k + key.size();
        // The cast matters because isdigit is undefined for negative values, and PDF bytes above
        // 127 are negative where char is signed.
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        // With the key "/Pages ", the text "/Pages 2 0 R" gives "2", while "/Pages [" has no
        // digits and is passed over. The key must carry its own trailing blank.
        if (end > k + key.size() && text.compare(end, 4, " 0 R") == 0)
            numbers.push_back(text.substr(k + key.size(), end - k - key.size()));
    }
    return numbers;
}

std::string inflate(const std::string& data)
{
    // Zeroing the struct selects zlib's default allocators, which inflateInit reads.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::runtime_error("inflateInit");
    std::string out;
    char buffer[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    int status;
    // Each round empties the whole buffer into the result. Truncated input cannot loop forever:
    // once no progress is possible zlib returns Z_BUF_ERROR, which ends the loop and is then
    // reported as damage.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        // The leading :: selects zlib's function instead of this one.
        status = ::inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (status == Z_OK);
    // Released before the status is checked, so the throw below leaks nothing.
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error("damaged deflate data");
    return out;
}

::testing::AssertionResult qpdfAccepts(const std::string& path)
{
    const auto result = testsupport::run("qpdf --check " + testsupport::quoted(path), true);
    // Silence is not acceptance: the closing success message must be present too.
    if (result.status != 0 || result.output.find("WARNING") != std::string::npos ||
        result.output.find("No syntax or stream encoding errors found") == std::string::npos)
        return ::testing::AssertionFailure() << "qpdf --check " << path << " (" << result.status << "):\n"
                                             << result.output;
    return ::testing::AssertionSuccess();
}

AppendPoint qpdfAppendPoint(const std::string& path)
{
    AppendPoint point;
    // Failures return a fresh AppendPoint, so a caller that sees an error never finds half-filled
    // fields beside it.
    const auto missing = [](const std::string& what) {
        AppendPoint failed;
        failed.error = what;
        return failed;
    };
    const std::string pdf = testsupport::readFile(path);
    // Each incremental update adds its own startxref, and the last one is in force.
    const size_t at = pdf.rfind("startxref");
    if (at == std::string::npos)
        return missing("no startxref");
    // Converting to a number and back skips the line break after the keyword and drops everything
    // behind the digits.
    point.startxref = std::to_string(std::stoull(pdf.substr(at + 9)));
    const std::string trailer = testsupport::run("qpdf --show-object=trailer " + testsupport::quoted(path)).output;
    const size_t size = trailer.find("/Size ");
    if (size == std::string::npos)
        return missing("no /Size in " + trailer);
    // /Size is one more than the highest object number: "/Size 12" gives "11".
    point.highest = std::to_string(std::stoul(trailer.substr(size + 6)) - 1);
    const auto root = referencesAfter(trailer, "/Root ");
    if (root.size() != 1)
        return missing("no root in " + trailer);
    // The trailer leads to the catalog, and the catalog to the page tree.
    const auto tree = referencesAfter(
        testsupport::run("qpdf --show-object=" + root[0] + " " + testsupport::quoted(path)).output, "/Pages ");
    if (tree.size() != 1)
        return missing("no page tree");
    point.pageTree = tree[0];
    point.pages = testsupport::run("qpdf --show-npages " + testsupport::quoted(path)).output;
    // Drops the newline that ends qpdf's output; pop_back on an empty string would be undefined.
    if (!point.pages.empty())
        point.pages.pop_back();
    return point;
}

// Finishing the document is left to the caller. With first 4 and count 2 the pages read "page 4"
// and "page 5".
void writePages(PDFCodec& pdf, int first, int count)
{
    for (int page = first; page < first + count; ++page) {
        pdf.beginPage(200, 100);
        pdf.beginText(0);
        pdf.textTo(10, 50);
        pdf.showText("Helvetica", "page " + std::to_string(page), 12);
        pdf.endText();
    }
}

bool makeThreePagePdf(const std::string& path)
{
    using testsupport::quoted;
    const std::string base = path + ".part";
    // These go to the shell unquoted so that it splits them into options; the inner quotes hold
    // each draw command together.
    const std::string pictures[] = {
        "-size 100x120 xc:white -fill black -draw 'rectangle 10,10 50,60'",
        "-size 200x100 gradient:red-blue",
        "-size 80x80 xc:gray50 -fill yellow -draw 'circle 40,40 40,10'",
    };
    std::string list;
    for (size_t i = 0; i < std::size(pictures); ++i) {
        const std::string png = base + std::to_string(i) + ".png";
        if (testsupport::run("convert " + pictures[i] + " " + quoted(png)).status != 0)
            return false;
        list += " " + quoted(png);
    }
    return testsupport::run("img2pdf --pagesize Letter" + list + " -o " + quoted(base)).status == 0 &&
           testsupport::run("qpdf --object-streams=generate " + quoted(base) + " " + quoted(path)).status == 0;
}

const char* const kRenderers[3] = {"pdftoppm", "gs", "mutool"};

std::string renderedPixels(const std::string& renderer, const std::string& pdfPath, int w, int h)
{
    constexpr int kScale = 4;
    // 72 points to the inch times 4 gives 288 dpi, so a point becomes a block of 4 x 4 pixels.
    const std::string dpi = std::to_string(72 * kScale);
    testsupport::TempDir dir;
    const std::string out = dir.file("page.ppm"), in = testsupport::quoted(pdfPath);
    std::string command;
    // pdftoppm takes a name without extension and adds ".ppm" itself, which makes it the same file
    // as `out`. A name other than the first two runs mutool.
    if (renderer == "pdftoppm")
        command = "pdftoppm -r " + dpi + " -f 1 -l 1 -singlefile " + in + " " + dir.file("page");
    else if (renderer == "gs")
        command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -dFirstPage=1 -dLastPage=1 -r" + dpi + " -o " +
                  testsupport::quoted(out) + " " + in;
    else
        command = "mutool draw -q -r " + dpi + " -o " + testsupport::quoted(out) + " " + in + " 1";
    // mupdf built without colour management says so and uses the alternate space.
    if (testsupport::run(command + " 2>/dev/null").status != 0)
        return "";
    const std::string ppm = testsupport::readFile(out);
    // P6, then width, height and maximum, each possibly after comment lines.
    size_t at = 2;
    int fields[3] = {0, 0, 0};
    for (int& field : fields) {
        while (at < ppm.size() && (std::isspace(uint8_t(ppm[at])) || ppm[at] == '#'))
            at = ppm[at] == '#' ? ppm.find('\n', at) : at + 1;
        size_t used = 0;
        field = std::stoi(ppm.substr(at, 12), &used);
        at += used;
    }
    // Exactly one whitespace byte separates the maximum from the samples. Skipping more could
    // swallow pixel bytes that look like blanks.
    ++at;
    // The size check also keeps the reads below within the data.
    if (ppm.compare(0, 2, "P6") != 0 || fields[0] != w * kScale || fields[1] != h * kScale ||
        ppm.size() < at + size_t(fields[0]) * fields[1] * 3)
        return "";
    // The sample sits 2 pixels into its block both ways. On a page 200 points wide, point (1, 0)
    // is read from row 2, column 6, at byte (2 * 800 + 6) * 3 = 4818 of the samples.
    std::string rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb.append(ppm, at + (size_t(y * kScale + kScale / 2) * fields[0] + size_t(x * kScale + kScale / 2)) * 3,
                       3);
    return rgb;
}

std::string rgbPixels(Image& image)
{
    std::string rgb;
    const uint8_t* data = image.getRawData();
    for (int y = 0; y < image.h; ++y) {
        // Rows are stepped by stride, which may exceed the bytes the pixels need.
        const uint8_t* row = data + size_t(y) * image.stride();
        for (int x = 0; x < image.w; ++x) {
            if (image.bps == 1) {
                // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
                rgb.append(3, (row[x / 8] >> (7 - x % 8) & 1) ? '\xFF' : '\0');
            } else if (image.spp == 1) {
                rgb.append(3, char(row[x]));
            } else {
                // Copies the first three samples and ignores further ones, so a pixel needs at
                // least three.
                rgb.append(reinterpret_cast<const char*>(row + x * image.spp), 3);
            }
        }
    }
    return rgb;
}

int largestDifference(const std::string& a, const std::string& b)
{
    // Bytes differ by 255 at most, so 256 exceeds every real difference. An empty result from a
    // failed renderer therefore fails against real pixels, but two empty strings compare as equal.
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return largest;
}

Image patternImage(int w, int h, int spp, int bps, int xres, int yres)
{
    Image image;
    // The sample layout is set before resize, and stride is read only afterwards, so the fill
    // covers the final layout, row padding included.
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);
    image.resize(w, h);
    image.setResolution(xres, yres);
    uint8_t* data = image.getRawData();
    const size_t size = size_t(image.stride()) * size_t(h);
    // The pattern depends on the byte index alone, so equal layouts give equal images. Byte 40 is
    // (1480 + 5) ^ 1 = 1484, stored as 204.
    for (size_t i = 0; i < size; ++i)
        data[i] = uint8_t((i * 37 + i / 7) ^ (i >> 5));
    image.setRawData();
    return image;
}

}  // namespace pdftest
