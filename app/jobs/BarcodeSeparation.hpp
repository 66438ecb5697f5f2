// Document separation by barcode: which symbologies the type pop-up names,
// and whether a page carries a separator barcode.
//
// The match pattern is the user's Lua pattern. It runs in a bare Lua state
// of its own per page, with only the string library, through the chunk
// "function regex(r, s) return s:match(r) or ''; end": a barcode is accepted
// when that answers a non-empty text. Any thread; each call is
// self-contained.

#ifndef ONDREL_APP_JOBS_BARCODE_SEPARATION_HPP
#define ONDREL_APP_JOBS_BARCODE_SEPARATION_HPP

#include "app/page/ImageJob.hpp"

#include <optional>
#include <string>

// The bartype bits of a barcode type pop-up index: 0 UPC, 1 EAN, 2
// interleaved 2 of 5, 3 Code 39, 4 Code 128, 5 patch code, 7 Data Matrix, 8
// QR, 9 Micro QR, 10 PDF417; 0 for any other index (6 is a separator).
int barcodeIndexToType(int index);

// Searches the page thoroughly for `types` and answers the text of the last
// accepted barcode of those types in the map's order (symbology, then text),
// or nothing. An empty pattern accepts every barcode of the types. A pattern
// whose matching raises an error accepts nothing: one line on standard
// error per failed match, and the page goes on.
std::optional<std::string> findSeparator(image_job& page, int types, const std::string& pattern);

#endif
