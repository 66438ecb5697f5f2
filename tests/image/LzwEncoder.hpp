// A plain LZW encoder for the decoder tests: both bit orders and both
// code-width rules, with the widths the decoder expects.

#ifndef ONDREL_TESTS_IMAGE_LZW_ENCODER_HPP
#define ONDREL_TESTS_IMAGE_LZW_ENCODER_HPP

#include <string>
#include <vector>

// Starts with a clear code and clears again before codes would pass 12 bits.
std::string encodeLZW(const std::string& data, bool earlyChange, bool lsbFirst, bool endCode = true);

// The codes as they are, each `width` bits, most significant bit first.
std::string packCodes(const std::vector<int>& codes, int width = 9);

#endif
