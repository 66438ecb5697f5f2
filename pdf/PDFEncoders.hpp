// Stream encoders of the PDF writer: Flate, ASCII base-85 and ASCII hex.
//
// Each writes to the stream as it goes and keeps nothing between calls.
// Failures show only in the stream's state, which the callers check.

#ifndef ONDREL_PDF_PDF_ENCODERS_HPP
#define ONDREL_PDF_PDF_ENCODERS_HPP

#include <cstddef>
#include <cstdint>
#include <iosfwd>

// zlib deflate at level 9 in the zlib format, the whole input at once, the
// output written in pieces of at most 16384 bytes. False when zlib fails.
// Each thread keeps one deflater for all its calls (about 270 KB, freed when
// the thread ends), reset for every stream.
bool EncodeFlate(std::ostream& out, const uint8_t* data, size_t length);

// ASCII base-85 without a start marker: groups of four bytes as five digits
// ('!' + digit), an all-zero group as "z", a final group of k bytes as k + 1
// digits; a newline after every 80 characters; "~>" at the end. T is
// unsigned char* or const char*.
template <typename T>
void EncodeASCII85(std::ostream& out, const T& data, size_t length);

// Two lowercase hexadecimal digits per byte, a newline after every 40th byte
// except the last; no end marker. T is unsigned char* or const char*.
template <typename T>
void EncodeHex(std::ostream& out, const T& data, size_t length);

#endif
