// Barcode test fixtures: synthetic rows, symbols made by zint, and zbarimg as
// the judge of what a symbol contains.

#include "BarcodeFixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

using testsupport::quoted;
using testsupport::run;

namespace fixtures {

// Turns barcode contents into test images and collects what readers find in them. Outside
// generators give a finished picture, a string of modules or a string of element widths; the
// drawing helpers turn the last two into 8-bit grey pixels, one byte each, dark on white. Results
// from the iterator under test and from the outside readers come back as sets, so order and
// repeats do not matter. A failing generator throws, while a failing reader simply yields an empty
// result.
Image blank(int w, int h, int spp, int bps)
{
    Image image;
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);
    image.resize(w, h);
    if (uint8_t* p = image.getRawData())
        std::memset(p, 0, size_t(image.stride()) * size_t(h));
    return image;
}

Image gray(int w, int h, int fill)
{
    Image image = blank(w, h, 1, 8);
    // The fill covers whole strides, padding included, and is skipped when the image has no pixel
    // buffer.
    if (uint8_t* p = image.getRawData())
        std::memset(p, fill, size_t(image.stride()) * size_t(h));
    return image;
}

Image rows(const std::vector<int>& row, int h)
{
    Image image = gray(int(row.size()), h, 0);
    for (int y = 0; y < h; ++y)
        for (size_t x = 0; x < row.size(); ++x)
            image.getRawData()[size_t(y) * image.stride() + x] = uint8_t(row[x]);
    return image;
}

// Header numbers that cannot be parsed stay or become 0, so a header with a comment line is
// rejected by the size check too.
Image fromPgm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Exactly one whitespace character separates the header from the pixels. Skipping more could
    // swallow a first pixel whose value happens to look like a space.
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0 || max != 255)
        throw std::runtime_error("not an 8-bit binary PGM");
    Image image = gray(w, h, 0);
    // PGM rows have no padding, so this single read relies on a grey image whose stride equals its
    // width.
    in.read(reinterpret_cast<char*>(image.getRawData()), std::streamsize(w) * h);
    if (in.gcount() != std::streamsize(w) * h)
        throw std::runtime_error("truncated PGM");
    return image;
}

std::string toPgm(const Image& image)
{
    std::string out = "P5\n" + std::to_string(image.w) + " " + std::to_string(image.h) + "\n255\n";
    // Copies row by row, so padding at the end of a stride never reaches the file.
    for (int y = 0; y < image.h; ++y)
        out.append(reinterpret_cast<const char*>(image.getRawData()) + size_t(y) * image.stride(), size_t(image.w));
    return out;
}

Image zintImage(const testsupport::TempDir& dir, const std::string& args, int rotate)
{
    // The names are fixed, so a second call with the same folder replaces the files of the first.
    const std::string png = dir.file("symbol.png"), pgm = dir.file("symbol.pgm");
    const auto made = run("zint " + args + " -o " + quoted(png), true);
    if (made.status != 0)
        throw std::runtime_error("zint " + args + ": " + made.output);
    // netpbm starts faster than ImageMagick, which counts over many symbols.
    std::string command = "pngtopnm " + quoted(png) + " | ppmtopgm | pamdepth 255";
    if (rotate == 90)
        command += " | pamflip -cw";
    else if (rotate == 180)
        command += " | pamflip -r180";
    else if (rotate != 0)
        throw std::invalid_argument("turns by 0, 90 or 180 degrees only");
    const auto converted = run(command + " > " + quoted(pgm), true);
    if (converted.status != 0)
        throw std::runtime_error("netpbm: " + converted.output);
    return fromPgm(testsupport::readFile(pgm));
}

Image pngImage(const std::string& png)
{
    // The suffix is appended, not swapped: "a.png" gives "a.png.pgm".
    const std::string pgm = png + ".pgm";
    const auto converted =
        run("pngtopnm " + quoted(png) + " | ppmtopgm | pamdepth 255 > " + quoted(pgm), true);
    if (converted.status != 0)
        throw std::runtime_error("netpbm: " + converted.output);
    return fromPgm(testsupport::readFile(pgm));
}

namespace {

// The rows of zint --dump as '0'/'1', each padded to whole hex digits.
ModuleRows zintDump(const std::string& args)
{
    const auto dumped = run("zint " + args + " --dump");
    if (dumped.status != 0)
        throw std::runtime_error("zint " + args + " --dump failed");
    ModuleRows rows;
    std::istringstream in(dumped.output);
    for (std::string line; std::getline(in, line);) {
        std::string bits;
        // Each hex digit becomes four modules, highest bit first, so C gives 1100. Spaces and
        // other separators are passed over.
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                for (int b = 3, v = std::stoi(std::string(1, c), nullptr, 16); b >= 0; --b)
                    bits += (v >> b) & 1 ? '1' : '0';
        if (!bits.empty())
            rows.push_back(bits);
    }
    return rows;
}

}  // namespace

// Joins the dumped rows end to end. The padding of the last hex digit stays as trailing '0's,
// which draw as a little extra white.
std::string zintModules(const std::string& args)
{
    std::string bits;
    for (const auto& row : zintDump(args))
        bits += row;
    return bits;
}

Image drawModules(const std::string& modules, int unit, int quiet, int h)
{
    // The quiet zone is counted in modules here: 10 modules with a quiet zone of 2 at 3 pixels
    // each make (10 + 4) * 3 = 42 pixels.
    const int w = (int(modules.size()) + 2 * quiet) * unit;
    Image image = gray(w, h, 255);
    for (int y = 0; y < h; ++y)
        for (size_t m = 0; m < modules.size(); ++m)
            if (modules[m] == '1')
                std::memset(image.getRawData() + size_t(y) * image.stride() + (quiet + int(m)) * unit, 0,
                            size_t(unit));
    return image;
}

std::string gnuBarcodeWidths(const std::string& encoding, const std::string& text, bool checksum)
{
    // GNU barcode adds a checksum by default where the encoding has one; -c turns it off.
    const auto made = run("barcode -S -e " + quoted(encoding) + (checksum ? "" : " -c") + " -b " + quoted(text));
    const std::string marker = "(space first): ";
    const size_t at = made.output.find(marker);
    if (made.status != 0 || at == std::string::npos)
        throw std::runtime_error("barcode -e " + encoding + " " + text + " failed");
    const size_t from = at + marker.size();
    // The widths end at the next space. Without one, the length runs past the end and substr takes
    // the rest.
    return made.output.substr(from, made.output.find(' ', from) - from);
}

// Expects digits only. Here the margins are in pixels, not modules: "0212" at unit 2 draws a
// 4-pixel bar, a 2-pixel space and a 4-pixel bar, 10 pixels between the margins.
Image drawWidths(const std::string& widths, int unit, int quiet, int h)
{
    int length = 0;
    for (char c : widths)
        length += (c - '0') * unit;
    Image image = gray(length + 2 * quiet, h, 255);
    int x = quiet;
    bool bar = false;
    for (char c : widths) {
        const int w = (c - '0') * unit;
        if (bar)
            for (int y = 0; y < h; ++y)
                std::memset(image.getRawData() + size_t(y) * image.stride() + x, 0, size_t(w));
        x += w;
        // The colour flips even after a width of 0; otherwise an empty leading space would turn
        // every bar into a space.
        bar = !bar;
    }
    return image;
}

// y must lie inside the image; it is not checked.
Image row(const Image& image, int y)
{
    Image out = gray(image.w, 1, 0);
    std::memcpy(out.getRawData(), image.getRawData() + size_t(y) * image.stride(), size_t(image.w));
    return out;
}

Image turned(const Image& image)
{
    Image out = gray(image.w, image.h, 0);
    // Both axes are mirrored, so the top left pixel lands at the bottom right.
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x)
            out.getRawData()[size_t(image.h - 1 - y) * out.stride() + size_t(image.w - 1 - x)] =
                image.getRawData()[size_t(y) * image.stride() + size_t(x)];
    return out;
}

Image turnedRight(const Image& image)
{
    // Width and height swap, and (x, y) moves to (h - 1 - y, x): in an image 4 wide and 3 high,
    // the top left pixel lands at (2, 0), the new top right.
    Image out = gray(image.h, image.w, 0);
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x)
            out.getRawData()[size_t(x) * out.stride() + size_t(image.h - 1 - y)] =
                image.getRawData()[size_t(y) * image.stride() + size_t(x)];
    return out;
}

ModuleRows qrencodeModules(int version, char level, const std::string& text)
{
    const auto made = run("qrencode -t ASCII -m 0 -l " + std::string(1, level) + " -v " + std::to_string(version) +
                          " " + quoted(text));
    if (made.status != 0)
        throw std::runtime_error("qrencode " + text + " failed");
    ModuleRows rows;
    std::istringstream in(made.output);
    for (std::string line; std::getline(in, line);) {
        std::string modules;
        // Reading every second character halves the line: "##  ##" becomes 101.
        for (size_t i = 0; i < line.size(); i += 2)  // two characters a module
            modules += line[i] == '#' ? '1' : '0';
        if (!modules.empty())
            rows.push_back(modules);
    }
    return rows;
}

ModuleRows zintMatrix(const std::string& args)
{
    // The number of rows gives the side length: 21 modules arrive as 24 bits and are cut back to
    // 21.
    ModuleRows rows = zintDump(args);
    // Rows are padded to whole bytes; the symbol is square.
    for (auto& r : rows)
        r.resize(rows.size());
    return rows;
}

// The symbol must be square, since the row count also bounds the columns, and the pitch must be
// above 0. Each pixel adds up the areas of the dark modules it touches, taken as the overlap along
// x times the overlap along y.
Image coverModules(const ModuleRows& modules, double pitch, double phaseX, double phaseY, int quiet)
{
    const int n = int(modules.size());
    // Rounding up keeps a partly covered last pixel: 21 modules with a quiet zone of 4 at pitch
    // 2.5 and phase 0.25 need 72.75, so 73 pixels.
    const int w = int(std::ceil((n + 2 * quiet) * pitch + phaseX)), h = int(std::ceil((n + 2 * quiet) * pitch + phaseY));
    // Length of the overlap of pixel [p, p + 1) with module m along an axis.
    auto overlap = [&](int p, int m, double phase) {
        const double from = phase + (quiet + m) * pitch, to = from + pitch;
        // With pitch 2.5 and no shift or quiet zone, module 0 ends at 2.5 and covers 0.5 of pixel
        // 2. The lower bound of 0 drops modules that only touch the pixel or miss it.
        return std::max(0.0, std::min(to, p + 1.0) - std::max(from, double(p)));
    };
    // The module under coordinate p, negative in the leading quiet zone. It must round down, not
    // towards zero, to stay right left of the shifted grid.
    auto first = [&](int p, double phase) { return int(std::floor((p - phase) / pitch)) - quiet; };
    Image image = gray(w, h, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double dark = 0;
            // The range includes the module at the pixel's far edge, which may overlap by nothing
            // and then adds 0. Clamping to 0 and n skips the quiet zone, which stays white.
            for (int r = std::max(0, first(y, phaseY)); r < n && r <= first(y + 1, phaseY); ++r)
                for (int c = std::max(0, first(x, phaseX)); c < n && c <= first(x + 1, phaseX); ++c)
                    if (modules[size_t(r)][size_t(c)] == '1')
                        dark += overlap(y, r, phaseY) * overlap(x, c, phaseX);
            // A half-covered pixel gives 127.5, which rounds to 128.
            image.getRawData()[size_t(y) * image.stride() + size_t(x)] = uint8_t(std::lround(255 * (1 - dark)));
        }
    return image;
}

// Nothing is clipped: the part must fit inside the page at (x, y).
void paste(Image& page, const Image& part, int x, int y)
{
    for (int row = 0; row < part.h; ++row)
        std::memcpy(page.getRawData() + size_t(y + row) * page.stride() + size_t(x),
                    part.getRawData() + size_t(row) * part.stride(), size_t(part.w));
}

// Reads all files in one run and drops the paths, so equal symbols in different files become one
// entry.
std::set<std::string> zxing(const std::vector<std::string>& paths, const std::string& formats)
{
    std::string command = "ZXingReader -1 -format " + quoted(formats);
    for (const auto& p : paths)
        command += " " + quoted(p);
    const auto read = run(command + " 2>/dev/null");
    // Lines of: path Format "text"
    std::set<std::string> lines;
    std::istringstream in(read.output);
    for (std::string line; std::getline(in, line);) {
        const size_t quote = line.find(" \"");
        // Skips lines without a complete quoted text. The test for 0 also keeps quote - 1 below
        // from wrapping around.
        if (quote == std::string::npos || quote == 0 || line.size() < quote + 3 || line.back() != '"')
            continue;
        // Searching backwards from the quote finds the format even if the path has spaces: a.png
        // Code39 "AB" becomes Code39:AB.
        const size_t format = line.rfind(' ', quote - 1) + 1;
        lines.insert(line.substr(format, quote - format) + ":" + line.substr(quote + 2, line.size() - quote - 3));
    }
    return lines;
}

std::string zxingBytes(const std::string& path)
{
    return run("ZXingReader -bytes " + quoted(path) + " 2>/dev/null").output;
}

// The template argument chooses the scan direction. Positions are left out, so a symbol met in
// several bands counts once.
template <bool vertical>
Found scan(const Image& image, int requested, int directions, int lines, int skip)
{
    Found found;
    for (Zebrin::BarcodeIterator<vertical> it(image, lines, skip, requested, directions); !it.end(); it.next())
        found.emplace(it->type, it->code);
    return found;
}

Found scanRows(const Image& image, int requested, int directions, int lines, int skip)
{
    return scan<false>(image, requested, directions, lines, skip);
}

Found scanColumns(const Image& image, int requested, int directions, int lines, int skip)
{
    return scan<true>(image, requested, directions, lines, skip);
}

std::set<std::string> zbar(const std::string& path, const std::string& options)
{
    // The explicit vector selects the other overload; passing the string on would call this one
    // again.
    return zbar(std::vector<std::string>{path}, options);
}

std::set<std::string> zbar(const std::vector<std::string>& paths, const std::string& options)
{
    // The options go in unquoted so that one string can carry several arguments; the paths are
    // quoted.
    std::string command = "zbarimg -q " + options;
    for (const auto& p : paths)
        command += " " + quoted(p);
    const auto read = run(command + " 2>/dev/null");
    std::set<std::string> lines;
    std::istringstream in(read.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.insert(line);
    return lines;
}

// Each token is a pair of bar flag and length in pixels, and colours alternate. "101" at unit 2
// with quiet 10 gives light 10, bar 2, light 2, bar 2, light 10.
Zebrin::token_line_t tokensOf(const std::string& modules, unsigned unit, unsigned quiet)
{
    Zebrin::token_line_t line{{false, quiet}};
    for (char m : modules) {
        const bool bar = m == '1';
        // Equal neighbours merge into one token, and leading '0' modules merge into the quiet
        // zone.
        if (line.back().first == bar)
            line.back().second += unit;
        else
            line.emplace_back(bar, unit);
    }
    // A symbol ending in light modules lengthens that token rather than adding a second light one:
    // "10" above would end in light 12.
    if (line.back().first)
        line.emplace_back(false, quiet);
    else
        line.back().second += quiet;
    return line;
}

}  // namespace fixtures
