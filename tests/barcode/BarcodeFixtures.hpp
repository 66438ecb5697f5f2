// Barcode test fixtures: synthetic rows, symbols made by zint, and zbarimg as
// the judge of what a symbol contains.

#ifndef ONDREL_TESTS_BARCODE_BARCODE_FIXTURES_HPP
#define ONDREL_TESTS_BARCODE_BARCODE_FIXTURES_HPP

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
// `rotate` degrees and reads it as 8-bit grey. The files stay in `dir` as
// symbol.png and symbol.pgm.
Image zintImage(const testsupport::TempDir& dir, const std::string& args, int rotate = 0);
// The modules zint --dump gives for a one-dimensional symbol, as '0'/'1'.
std::string zintModules(const std::string& args);
// A one-dimensional symbol drawn from modules: `unit` pixels a module, quiet
// zones of `quiet` modules, `h` rows, black on white.
Image drawModules(const std::string& modules, int unit, int quiet, int h);

// What zbarimg reads in an image file: "TYPE:text" lines, sorted. Extra
// arguments (such as "-Supca.enable") come before the file.
std::set<std::string> zbar(const std::string& path, const std::string& options = "");

// Tokens as the tokenizer would give them for a clean drawing of modules
// with a leading and trailing quiet zone of `quiet` pixels.
Zebrin::token_line_t tokensOf(const std::string& modules, unsigned unit, unsigned quiet);

}  // namespace fixtures

#endif
