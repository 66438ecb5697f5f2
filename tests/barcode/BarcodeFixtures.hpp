// Barcode test fixtures: synthetic rows, symbols made by zint, and zbarimg as
// the judge of what a symbol contains.

#ifndef ONDREL_TESTS_BARCODE_BARCODE_FIXTURES_HPP
#define ONDREL_TESTS_BARCODE_BARCODE_FIXTURES_HPP

#include "barcode/BarcodeIterator.hpp"
#include "barcode/ScannerResult.hpp"
#include "barcode/Tokenizer.hpp"
#include "image/Image.hpp"

#include "TestSupport.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// An 8-bit grey image filled with one value.
Image gray(int w, int h, int fill);
// An image of any layout with zeroed pixels.
Image blank(int w, int h, int spp, int bps);
// Every row of an 8-bit grey image set to `row`.
Image rows(const std::vector<int>& row, int h);

// An 8-bit binary PGM (P5) read into a grey image; throws on anything else.
Image fromPgm(const std::string& bytes);
std::string toPgm(const Image& image);

// Runs zint with `args` (for example "-b EANX -d 123"), turns the PNG by
// `rotate` degrees (0, 90 clockwise or 180) with netpbm and reads it as
// 8-bit grey. The files stay in `dir` as
// symbol.png and symbol.pgm.
Image zintImage(const testsupport::TempDir& dir, const std::string& args, int rotate = 0);
// A PNG file read as 8-bit grey through netpbm; the PGM stays beside it.
Image pngImage(const std::string& png);

// The modules zint --dump gives for a one-dimensional symbol, as '0'/'1'.
std::string zintModules(const std::string& args);
// A one-dimensional symbol drawn from modules: `unit` pixels a module, quiet
// zones of `quiet` modules, `h` rows, black on white.
Image drawModules(const std::string& modules, int unit, int quiet, int h);

// The element widths GNU barcode gives for `text` in `encoding` (its -e
// names, "128raw" takes symbol values), space first, as digits.
std::string gnuBarcodeWidths(const std::string& encoding, const std::string& text, bool checksum = true);
// A one-dimensional symbol drawn from widths (space first, as GNU barcode
// gives them), `unit` pixels a width unit, white margins of `quiet` pixels.
Image drawWidths(const std::string& widths, int unit, int quiet, int h);
// Row y of an 8-bit grey image as an image one row high.
Image row(const Image& image, int y);
// The image turned by 180 degrees (8-bit grey).
Image turned(const Image& image);
// The image turned by 90 degrees clockwise (8-bit grey).
Image turnedRight(const Image& image);

// The modules of a two-dimensional symbol, top row first: '1' dark, '0'
// light.
using ModuleRows = std::vector<std::string>;
// A QR symbol from qrencode (no quiet zone).
ModuleRows qrencodeModules(int version, char level, const std::string& text);
// A square symbol from zint --dump with `args` (for example "-b MICROQR -d 1").
ModuleRows zintMatrix(const std::string& args);
// The symbol as a scanner sees it: modules `pitch` pixels wide (any
// fraction), the grid shifted `phaseX`, `phaseY` pixels right and down, a
// quiet zone of `quiet` modules, each pixel's grey the light share of its
// area (exact box coverage) on 0..255.
Image coverModules(const ModuleRows& modules, double pitch, double phaseX, double phaseY, int quiet);
// Copies the 8-bit grey `part` into `page` with its top left at (x, y).
void paste(Image& page, const Image& part, int x, int y);
// What ZXingReader reads in image files: "Format:text" lines (non-graphic
// characters escaped in angle brackets), sorted.
std::set<std::string> zxing(const std::vector<std::string>& paths, const std::string& formats);
// The bytes ZXingReader reads in the one symbol of an image file, as the
// symbol holds them (no character-set conversion).
std::string zxingBytes(const std::string& path);

// Everything a barcode iterator reports on `image`, as (type, text) pairs,
// with the page search's thorough bands.
using Found = std::set<std::pair<int, std::string>>;
Found scanRows(const Image& image, int requested, int directions, int lines = 4, int skip = 2);
Found scanColumns(const Image& image, int requested, int directions, int lines = 4, int skip = 2);

// What zbarimg reads in an image file: "TYPE:text" lines, sorted. Extra
// arguments (such as "-Supca.enable") come before the file.
std::set<std::string> zbar(const std::string& path, const std::string& options = "");
std::set<std::string> zbar(const std::vector<std::string>& paths, const std::string& options = "");

// Tokens as the tokenizer would give them for a clean drawing of modules
// with a leading and trailing quiet zone of `quiet` pixels.
Zebrin::token_line_t tokensOf(const std::string& modules, unsigned unit, unsigned quiet);

}  // namespace fixtures

#endif
