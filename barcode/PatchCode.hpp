// Patch code scanner.
//
// A patch code is four parallel bars, each narrow or wide, with narrow gaps,
// spanning 0.8 inch along the scan line; the six codes 1, 2, 3, 4, 6 and T
// separate a batch into documents. The size is checked against the image's
// resolution, so an image without one never yields a patch code. Read from
// the other side the bar order mirrors: 1 reads as 6 and 3 as T.

#ifndef ONDREL_BARCODE_PATCH_CODE_HPP
#define ONDREL_BARCODE_PATCH_CODE_HPP

#include "barcode/ScannerResult.hpp"
#include "barcode/ScannerUtilities.hpp"

namespace Zebrin {

class patchcode_t : scanner_utilities
{
public:
    // The cursor stands on the quiet-zone token; x and y are copied into a
    // successful result; resolution is in dots per inch along the scan line.
    // The quiet width and the directions are not used.
    scanner_result_t scan(token_iterator& cursor, token_iterator end, int x, int y, unsigned quiet,
                          directions_t directions, int resolution);

private:
    bar_vector_t window;
};

}  // namespace Zebrin

#endif
