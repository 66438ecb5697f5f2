// Per-page barcode search: a row pass and a column pass of the barcode iterator.

#include "barcode/PageSearch.hpp"

#include "barcode/BarcodeIterator.hpp"

namespace Zebrin {

namespace {

// Thorough: every row read twice (bands of four rows every second row);
// quick: three of every eight rows.
constexpr int kThoroughLines = 4;
constexpr int kThoroughSkip = 2;
constexpr int kQuickLines = 3;
constexpr int kQuickSkip = 8;
// Rows are read in every direction, columns top to bottom and bottom to top.
constexpr directions_t kRowDirections = 15;
constexpr directions_t kColumnDirections = 5;

template <bool vertical>
void pass(const Image& image, int lines, int skip, int codes, directions_t directions, barcode_map_t& barcodes)
{
    for (BarcodeIterator<vertical> it(image, lines, skip, codes, directions); !it.end(); it.next())
        ++barcodes[*it];
}

}  // namespace

void scanForBarcodes(const Image& image, int codes, bool thorough, int& barcodeTypesFull, int& barcodeTypesQuick,
                     barcode_map_t& barcodes)
{
    const int done = thorough ? barcodeTypesFull : barcodeTypesFull | barcodeTypesQuick;
    if ((codes & ~done) == 0)
        return;
    const int lines = thorough ? kThoroughLines : kQuickLines;
    const int skip = thorough ? kThoroughSkip : kQuickSkip;
    pass<false>(image, lines, skip, codes, kRowDirections, barcodes);
    pass<true>(image, lines, skip, codes, kColumnDirections, barcodes);
    (thorough ? barcodeTypesFull : barcodeTypesQuick) |= codes;
}

}  // namespace Zebrin
