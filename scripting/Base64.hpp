// Base64 decoding as the signature check reads it: lenient about layout
// (line breaks and other characters outside the alphabet are skipped), with
// padding recognised only at the end of the text.

#ifndef ONDREL_SCRIPTING_BASE64_HPP
#define ONDREL_SCRIPTING_BASE64_HPP

#include <cstddef>
#include <string>

// Appends the bytes of `text` (`length` characters) to `out`. Every group of
// four alphabet characters gives three bytes, two when it ends in one "=",
// one when it ends in two; a group cut short by the end of the text still
// gives three bytes, its missing positions zero bits.
void DecodeBase64(std::string& out, const char* text, size_t length);

#endif
