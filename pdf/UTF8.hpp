// UTF-8 decoding and encoding shared by the PDF writer, the hOCR reader and
// the text layer.
//
// The decoder never reads beyond the bytes it is given and never yields a
// value that is not a Unicode scalar value: every malformed piece becomes one
// U+FFFD, so whatever comes in, what goes out can be encoded again.

#ifndef ONDREL_PDF_UTF8_HPP
#define ONDREL_PDF_UTF8_HPP

#include <cstddef>
#include <string>
#include <vector>

constexpr unsigned kReplacementCharacter = 0xFFFD;
constexpr unsigned kLastCodePoint = 0x10FFFF;

// The code points of `len` bytes of UTF-8. A stray continuation byte, a byte
// that starts no sequence, an overlong form, a surrogate, a value above
// U+10FFFF and a sequence cut short (by a byte that does not continue it or by
// the end) each give one U+FFFD; decoding resumes at the byte that broke the
// sequence. The first problem of a call is reported on standard error with
// the start of the text.
std::vector<unsigned> DecodeUtf8(const char* s, size_t len);
std::vector<unsigned> DecodeUtf8(const std::string& s);

// Appends the UTF-8 form of `cp` to `out`: one to four bytes. A value above
// U+10FFFF appends nothing and gives false.
bool EncodeUtf8(unsigned cp, std::string& out);

#endif
