// Base64 with the standard alphabet ("A" to "Z", "a" to "z", "0" to "9", "+",
// "/") and "=" padding: one encoder and the two ways our readers take a text.
//
// Property lists read their data strictly (decodeBase64): a text that is not
// clean base64 is not data. The signature check reads as the key and
// signature texts it is given are laid out (DecodeBase64): it skips what is
// not base64 and never fails, and a text that decodes to wrong bytes fails
// the signature instead.

#ifndef ONDREL_COMMON_BASE64_HPP
#define ONDREL_COMMON_BASE64_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Four characters for every three bytes, the last group padded with "=".
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);

// Blanks and line breaks (space, tab, CR, LF) are skipped anywhere; nullopt
// for any other character outside the alphabet, an alphabet character after
// padding, or a text that ends inside a byte. The number of "=" is not
// checked.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

// Appends the bytes of `text` (`length` characters) to `out`. Characters
// outside the alphabet are skipped; "=" counts as padding only at the end of
// the text (where only "=" and skipped characters follow it). Every group of
// four characters gives three bytes, two when it ends in one "=", one when it
// ends in two; a group cut short by the end of the text still gives three
// bytes, its missing positions zero bits.
void DecodeBase64(std::string& out, const char* text, size_t length);

#endif
