// EAN-13, EAN-8 and UPC-A scanner.
//
// Reads one symbol from a token line, in scan order or upside down, checks
// the check digit and reports the data digits without it: 12 for EAN-13, 7
// for EAN-8, 11 for UPC-A (whose implied leading 0 is not added). UPC-E and
// the add-on symbols are not decoded. The tables are compile-time constants,
// so scanners on several threads share them without locks.

#ifndef ONDREL_BARCODE_EAN_HPP
#define ONDREL_BARCODE_EAN_HPP

#include "barcode/ScannerResult.hpp"
#include "barcode/ScannerUtilities.hpp"

namespace Zebrin {

class ean_t : scanner_utilities
{
public:
    // The cursor stands on the quiet-zone token, `quiet` wide; x and y are
    // copied into a successful result. Of the directions only 1 (in scan
    // order) and 4 (upside down) count. On return the cursor stands on the
    // last token read, whether the scan succeeded or not.
    scanner_result_t scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet,
                          directions_t directions);

private:
    bar_vector_t window;
};

}  // namespace Zebrin

#endif
