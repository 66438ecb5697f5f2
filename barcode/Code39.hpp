// Code 39 scanner, in scan order and upside down.
//
// Each character is nine elements, five bars and four spaces, three of them
// wide, and characters are separated by a narrow gap. The text is the
// characters between the two start/stop characters as printed: no check
// character is verified or removed, and full-ASCII pairs are not expanded.

#ifndef ONDREL_BARCODE_CODE39_HPP
#define ONDREL_BARCODE_CODE39_HPP

#include "barcode/ScannerResult.hpp"
#include "barcode/ScannerUtilities.hpp"

namespace Zebrin {

class code39_t : scanner_utilities
{
public:
    // The cursor stands on the quiet-zone token, `quiet` wide; x and y are
    // copied into a successful result. On return the cursor stands on the
    // last token read.
    scanner_result_t scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet);
    scanner_result_t reverse_scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet);

    // Reads one token and accepts it when it is a space of previous / 30 to
    // previous / 7 pixels: the gap between two characters.
    static bool expect_n(token_iterator& cursor, token_iterator end, unsigned previous);

private:
    scanner_result_t read(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet, bool backwards);

    bar_vector_t window;
};

}  // namespace Zebrin

#endif
