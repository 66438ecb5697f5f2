// Netpbm as a judge: our images to binary PGM/PPM bytes, a netpbm program run
// over them, and its output read back.

#ifndef ONDREL_TESTS_IMAGE_NETPBM_JUDGE_HPP
#define ONDREL_TESTS_IMAGE_NETPBM_JUDGE_HPP

#include "image/Image.hpp"

#include <string>
#include <vector>

struct NetpbmPicture {
    int w = 0, h = 0, depth = 0, maxval = 0;
    std::vector<int> samples;  // row by row, channel by channel
};

// Gray (any bit depth, maxval 2^bps - 1) as P5, RGB as P6; 16-bit big-endian.
std::string toNetpbm(Image& image);
// The samples of our image on its own scale, in the same order.
NetpbmPicture netpbmSamples(Image& image);
// Runs `program` (a shell command line reading standard input) over `input`
// and parses its P5/P6 output; depth 0 when the program failed.
NetpbmPicture netpbmJudge(const std::string& program, const std::string& input);

#endif
