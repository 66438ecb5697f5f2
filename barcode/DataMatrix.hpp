// Data Matrix (ECC200) scanner: square symbols of 10 x 10 to 132 x 132
// modules, found from the alternating clock track along their top edge.
//
// Every encodation is read (DataMatrixText.hpp); a symbol holding a
// codeword that cannot be interpreted gives no result. Every call keeps its
// state to itself, so scanners may run on several threads at once.

#ifndef ONDREL_BARCODE_DATA_MATRIX_HPP
#define ONDREL_BARCODE_DATA_MATRIX_HPP

#include "barcode/ScannerResult.hpp"
#include "barcode/ScannerUtilities.hpp"
#include "image/Image.hpp"

#include <string>

namespace Zebrin {

class datamatrix_t : scanner_utilities
{
public:
    // The cursor stands on the quiet-zone token; (x, y) is the first bar
    // after it on the page `image`, copied into a successful result.
    scanner_result_t scan(token_iterator& cursor, token_iterator end, int x, int y, const Image& image) const;
};

extern const datamatrix_t datamatrix_impl;

// Locates a symbol whose top edge starts at (x, y) of the page and appends
// its text; the last argument is not used.
bool decodeDataMatrix(const Image& image, int x, int y, std::string& code, int);
// Decodes a cut-out symbol of rows x cols modules (square only) and appends
// its text; false, with code left as it was, when the symbol cannot be read
// whole.
bool decodeDataMatrix(Image& symbol, int rows, int cols, std::string& code);

}  // namespace Zebrin

#endif
