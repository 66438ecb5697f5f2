// Code 128 scanner, in scan order and upside down.
//
// Both directions collect the symbol keys from the start symbol to the check
// symbol and hand them to one text decoder, which follows the code sets A, B
// and C, the shift, FNC1, FNC4 (characters 128 to 255) and the modulo-103
// check. A symbol whose first data symbol is FNC1 is reported as GS1-128
// (bartype 32). Function codes are kept apart from text, so the set-A control
// characters NUL to US are text like any other. FNC2 and FNC3 are not
// supported: each prints a warning on the standard error stream and adds
// nothing. The tables are compile-time
// constants shared by every thread.

#ifndef ONDREL_BARCODE_CODE128_HPP
#define ONDREL_BARCODE_CODE128_HPP

#include "barcode/ScannerResult.hpp"
#include "barcode/ScannerUtilities.hpp"

#include <list>

namespace Zebrin {

class code128_t : scanner_utilities
{
public:
    // The cursor stands on the quiet-zone token, `quiet` wide; x and y are
    // copied into a successful result. On return the cursor stands on the
    // last token read.
    scanner_result_t scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet);
    scanner_result_t reverse_scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet);

    // Keys (the nine middle modules of each symbol) from the start symbol to
    // the check symbol, the stop excluded.
    static scanner_result_t decode_key_list(const std::list<unsigned short>& keys, int x, int y);

private:
    bar_vector_t window;
};

}  // namespace Zebrin

#endif
