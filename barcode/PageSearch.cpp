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
// Rows and columns are read in both directions.
constexpr directions_t kPageDirections = 15;
// The direction bits of each pass in a search's directions: the row pass
// takes 1 and 4 as they are, the column pass 2 and 8 shifted down to them.
constexpr directions_t kRowBits = 5;
constexpr directions_t kColumnBits = 10;

template <bool vertical>
void pass(const Image& image, int lines, int skip, int codes, directions_t directions, barcode_map_t& barcodes)
{
    for (BarcodeIterator<vertical> it(image, lines, skip, codes, directions); !it.end(); it.next())
        ++barcodes[*it];
}

}  // namespace

void searchBarcodes(const Image& image, int codes, int lines, int skip, directions_t directions,
                    barcode_map_t& barcodes)
{
    if (directions & kRowBits)
        pass<false>(image, lines, skip, codes, directions, barcodes);
    if (directions & kColumnBits)
        pass<true>(image, lines, skip, codes, (directions & kColumnBits) >> 1, barcodes);
}

void scanForBarcodes(const Image& image, int codes, bool thorough, int& barcodeTypesFull, int& barcodeTypesQuick,
                     barcode_map_t& barcodes)
{
    const int done = thorough ? barcodeTypesFull : barcodeTypesFull | barcodeTypesQuick;
    if ((codes & ~done) == 0)
        return;
    const int lines = thorough ? kThoroughLines : kQuickLines;
    const int skip = thorough ? kThoroughSkip : kQuickSkip;
    searchBarcodes(image, codes, lines, skip, kPageDirections, barcodes);
    (thorough ? barcodeTypesFull : barcodeTypesQuick) |= codes;
}

}  // namespace Zebrin
