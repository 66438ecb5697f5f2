// What the filter-chain tests share: a sink that keeps every line it is
// handed, pages read back through image/, the independent tools that judge
// the chain's output, and the JPEG fixtures cjpeg makes.

#ifndef ONDREL_TESTS_SCANNERS_FILTER_TEST_SUPPORT_HPP
#define ONDREL_TESTS_SCANNERS_FILTER_TEST_SUPPORT_HPP

#include "scanners/filters/Filter.hpp"

#include "image/Image.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace filtertest {

using Bytes = std::vector<uint8_t>;

// What a capture sink received.
struct Captured {
    std::vector<Bytes> lines;  // every piece, as handed on
    bool finalized = false;
    int status = 0;
};

// A sink that appends each piece to `captured` and records its finalize.
filter* captureSink(Captured& captured);

// Writes a copy of `line` into the chain (filters may change it in place).
void push(filter* head, Bytes line);

// A line of `n` bytes counting up from `first`.
Bytes counting(int n, int first = 0);

// Runs a judge's shell command line outside the suite's preloaded runtimes
// (the sanitizer and the simulated bus are ours, not the judge's).
struct Judged {
    int status;
    std::string output;
};
Judged judge(const std::string& command);

// Reads a PNM (or any image the registry reads); fails the test when it
// cannot.
Image readPage(const std::string& path);
// The peak signal-to-noise ratio of two 8-bit pages of one size, in dB
// (infinity when equal).
double psnr(const Image& a, const Image& b);
// The largest difference of a sample.
int largestDifference(const Image& a, const Image& b);

// The scantool program built beside the suite.
std::string scantool();

// Makes an image file with ImageMagick: a plasma of `width` x `height`
// (seeded, blurred), "gray" or "rgb", as PNM.
void makePlasma(const std::string& path, int width, int height, bool colour, int seed = 7);

}  // namespace filtertest

#endif
