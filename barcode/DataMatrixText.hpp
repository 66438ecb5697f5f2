// Data Matrix (ECC200) encodations: the text of a symbol's corrected data
// codewords.

#ifndef ONDREL_BARCODE_DATA_MATRIX_TEXT_HPP
#define ONDREL_BARCODE_DATA_MATRIX_TEXT_HPP

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zebrin {

// Appends the text of `count` data codewords: ASCII (with digit pairs and
// Upper Shift), C40, Text, X12, EDIFACT and Base 256 with their latches and
// unlatches, FNC1 (a group separator, 29, where it does not open the data),
// the 05 and 06 macros, and the Structured Append, Reader Programming and
// ECI codewords, which add nothing. A codeword that cannot be interpreted is
// reported on standard error and the result is false, with `text` left as it
// was: a symbol is read whole or not at all.
bool interpretDataMatrix(const uint8_t* codewords, size_t count, std::string& text);

}  // namespace Zebrin

#endif
