// Per-page barcode search, for document separation, file naming and the
// barcode text layer.
//
// The page's job keeps the three values below for its whole life; the search
// only adds entries and counts them up. It remembers which symbologies have
// been searched at which depth, so a second request for the same page costs
// nothing. Called on whichever thread handles the page; the values must not
// be shared with another thread during the call.

#ifndef ONDREL_BARCODE_PAGE_SEARCH_HPP
#define ONDREL_BARCODE_PAGE_SEARCH_HPP

#include "barcode/ScannerResult.hpp"
#include "image/Image.hpp"

#include <map>

namespace Zebrin {

// Every distinct barcode of a page (by symbology and text; the key keeps the
// position of its first sighting) with its number of sightings.
typedef std::map<scanner_result_t, int, barcode_comp> barcode_map_t;

// Counts every barcode of the bartype bits `codes` into `barcodes`: a row
// pass when `directions` holds 1 (forward) or 4 (reverse), then a column pass
// when it holds 2 (forward) or 8 (reverse), each reading bands of `lines`
// lines every `skip` lines. A barcode keeps the position of its first
// sighting, so one seen by both passes keeps the row pass's. Lines and skip
// must be at least 1.
void searchBarcodes(const Image& image, int codes, int lines, int skip, directions_t directions,
                    barcode_map_t& barcodes);

// Searches `image` for the bartype bits `codes` unless every one of them has
// been searched already at this depth (thorough: bands of 4 rows every 2
// rows; quick: 3 rows every 8) or deeper. A row pass and a column pass count
// every sighting into `barcodes`; then the bits are recorded in
// `barcodeTypesFull` (thorough) or `barcodeTypesQuick`.
void scanForBarcodes(const Image& image, int codes, bool thorough, int& barcodeTypesFull, int& barcodeTypesQuick,
                     barcode_map_t& barcodes);

}  // namespace Zebrin

#endif
