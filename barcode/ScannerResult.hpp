// Decoded barcodes, symbology bits and reading directions.
//
// These value types are shared by every scanner of the decoder and by its
// users. A `bartype` is a plain int bit set of symbologies: a request is the
// OR of the bits wanted, a result carries exactly one bit.

#ifndef ONDREL_BARCODE_SCANNER_RESULT_HPP
#define ONDREL_BARCODE_SCANNER_RESULT_HPP

#include <string>

namespace Zebrin {

// The `bartype` bits. Some are only ever requested: UPC-E, the two further
// Code 39 bits and PDF417 have no scanner of their own.
enum : int {
    bartype_ean8 = 1,
    bartype_ean13 = 2,
    bartype_upca = 4,
    bartype_upce = 8,
    bartype_code128 = 16,
    bartype_gs1_128 = 32,  // Code 128 whose first data symbol is FNC1
    bartype_code39 = 64,
    bartype_code39_2 = 128,
    bartype_code39_3 = 256,
    bartype_code25i = 512,
    bartype_patchcode = 1024,
    bartype_datamatrix = 2048,
    bartype_pdf417 = 4096,
    bartype_qrcode = 8192,
    bartype_microqrcode = 16384,
};

// The symbology name scripts use for one `bartype` bit; "?" for any other value.
const char* bartype_name(int type);

// Permitted reading directions of the one-dimensional scanners.
typedef int directions_t;
enum : int {
    direction_forward = 1,   // left to right along rows, top to bottom along columns
    direction_reverse = 4,   // also symbols lying upside down along the line
};

// One decoded barcode. A failed scan yields the default value.
struct scanner_result_t {
    bool valid = false;
    int type = 0;      // the bartype bit of the symbology found
    std::string code;  // the decoded bytes
    int x = 0;         // pixel column of the symbol's start
    int y = 0;         // pixel row of the symbol's start
};

// Orders results by symbology bit, then text byte by byte; validity and
// position take no part, so sightings of one text in one symbology share a key.
struct barcode_comp {
    bool operator()(const scanner_result_t& a, const scanner_result_t& b) const;
};

}  // namespace Zebrin

#endif
