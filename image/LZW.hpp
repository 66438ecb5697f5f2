// LZW and PackBits decompressors of TIFF strips (and of the script API's LZW
// filter).
//
// Both read their input one byte at a time from a stream and stop at the end
// of the data they are given; neither keeps state between calls.

#ifndef ONDREL_IMAGE_LZW_HPP
#define ONDREL_IMAGE_LZW_HPP

#include <iosfwd>

// Decodes one LZW stream from `in` into `out` until the end-of-information
// code or the end of the input. With `earlyChange` the code width grows one
// code earlier (TIFF 6.0 and PDF's default); `lsbFirst` takes the bits of each
// byte from the lowest up (the old-style LZW of early TIFF writers). True when
// decoding ended normally, an undefined code in the very last bits of the
// input included; false after a bad code (with an "Error: bad code" line on
// standard error) or once `out` refuses further bytes, the bytes decoded
// before having been written.
bool DecodeLZW(std::ostream& out, std::istream& in, bool earlyChange, bool lsbFirst);

// Decodes at most `sourceLength` bytes of PackBits data from `in` into `rows`
// rows of `rowWidth` bytes at `destination`, rows `rowWidth` bytes apart.
// Bytes of a run beyond the end of its row are dropped; destination bytes the
// data does not reach keep their values. Nothing is written outside the rows.
void UnpackBits(unsigned char* destination, int rowWidth, int rows, std::istream* in, int sourceLength);

#endif
