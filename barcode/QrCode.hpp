// QR Code (versions 1 to 9) and Micro QR Code (M1 to M4) scanner.
//
// A finder pattern's 1:1:3:1:1 profile in a token line starts the locator:
// a QR symbol is measured from its two upper finder patterns, a Micro QR
// symbol from its single finder pattern and the count of its timing
// modules. Numeric, alphanumeric and byte segments are read; QR versions
// whose blocks differ in size are not. Every call keeps its state to itself,
// so scanners may run on several threads at once.

#ifndef ONDREL_BARCODE_QR_CODE_HPP
#define ONDREL_BARCODE_QR_CODE_HPP

#include "barcode/ScannerResult.hpp"
#include "barcode/ScannerUtilities.hpp"
#include "image/Image.hpp"

#include <string>
#include <vector>

namespace Zebrin {

class qrcode_t : scanner_utilities
{
public:
    // The cursor stands on the quiet-zone token; (x, y) is the first bar
    // after it on the page `image`. `requested` holds bartype_qrcode,
    // bartype_microqrcode or both; a symbol is reported with the bit of its
    // own kind.
    scanner_result_t scan(token_iterator& cursor, token_iterator end, int x, int y, int requested,
                          const Image& image) const;
};

extern const qrcode_t qrcode_impl;

// The total width of runs i .. i+4 when they show a finder's 1:1:3:1:1
// profile, else 0.
int isFinder(const std::vector<int>& runs, size_t i);

// Locates a symbol (QR or, with micro, Micro QR) whose finder pattern the
// row at (x, y) crosses, and appends its text.
bool decodeQrCode(const Image& image, int x, int y, std::string& code, bool micro);

// Decodes a cut-out symbol of n x m modules and appends its text to code;
// the fourth argument is not used.
bool decodeQR(Image& symbol, int n, int m, std::string&, bool micro, std::string& code);

}  // namespace Zebrin

#endif
