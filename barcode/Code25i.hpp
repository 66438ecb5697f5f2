// Interleaved 2 of 5 scanner, in scan order and upside down.
//
// Digits come in pairs: the five bars of a ten-element group encode the
// first digit, the five spaces the second, two of each five being wide. No
// check digit is verified; a symbol holds at least six digits, so that the
// grain of a blank page yields no text.

#ifndef ONDREL_BARCODE_CODE25I_HPP
#define ONDREL_BARCODE_CODE25I_HPP

#include "barcode/ScannerResult.hpp"
#include "barcode/ScannerUtilities.hpp"

namespace Zebrin {

class code25i_t : scanner_utilities
{
public:
    // The cursor stands on the quiet-zone token, `quiet` wide; x and y are
    // copied into a successful result. On return the cursor stands on the
    // last token read.
    scanner_result_t scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet);
    scanner_result_t reverse_scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet);

private:
    bar_vector_t window;
};

}  // namespace Zebrin

#endif
