// CCITT fax coding of bilevel bitmaps (ITU-T T.4 Group 3 and T.6 Group 4).
//
// Bitmaps hold eight pixels per byte, leftmost pixel in the most significant
// bit, rows top to bottom. In the coding white is colour 0 and every line
// starts white; the `blackIs1` flags map colours to bits: true makes a set bit
// black, false makes a set bit white (the convention of 1-bit Image rows).
// Both functions are self-contained and may run on several threads at once.

#ifndef ONDREL_IMAGE_CCITT_HPP
#define ONDREL_IMAGE_CCITT_HPP

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

// Appends the Group 4 data (plain T.6: no EOLs, no fill, ended by EOFB) of
// `height` rows of `width` pixels to `out`. Rows lie `stride` bytes apart
// (0: (width + 7) / 8), and each must hold at least (width + 7) / 8 bytes. A
// height or width below 1 writes EOFB alone. Failures show only in the
// stream's state.
void EncodeCCITT(std::ostream& out, const uint8_t* bitmap, int width, int height, int stride, bool blackIs1);

// How many rows a decode into a buffer completed, and whether a partly
// decoded row (damaged data, or data that ended inside a code) follows them.
// `ambiguous` says that the data codes something decoders read in different
// ways: a run of no length inside a row (two colour changes at one pixel), a
// change before the one it follows, a run past the row's end, or an end of
// line before the row is complete. We read such data as libtiff does; other
// decoders (those of PDF renderers among them) may read another page.
struct FaxRows {
    int completed = 0;
    bool partial = false;
    bool ambiguous = false;
};

// Decodes the `size` bytes of fax data at `data` into `rows` rows (at least
// 1) of (columns + 7) / 8 bytes at `out`, `stride` bytes apart, painted from
// cleared rows; parameters as below, EndOfBlock false. Fewer rows than asked
// for are completed when the data ends or is damaged (with the diagnostics
// below); columns outside 1 to 1048576 complete none.
FaxRows DecodeCCITT(const uint8_t* data, size_t size, int columns, int rows, int K, bool encodedByteAlign,
                    bool blackIs1, uint8_t* out, size_t stride);

// Decodes fax data from the stream's current position into packed rows of
// (columns + 7) / 8 bytes, parameterised as the CCITTFaxDecode filter: K < 0
// Group 4, K = 0 Group 3 one-dimensional, K > 0 Group 3 mixed. Rows below 1
// decode as many rows as the data holds; Group 4 data always ends at its
// EOFB. The stream is left after the last byte whose bits were used. Damaged
// data yields the rows decoded so far and a diagnostic on standard error;
// columns outside 1 to 1048576 yield an empty result, and the result never
// grows past 256 MiB.
std::string DecodeCCITT(std::istream& in, int columns, int rows, int K, bool encodedByteAlign, bool blackIs1,
                        bool endOfBlock);

#endif
