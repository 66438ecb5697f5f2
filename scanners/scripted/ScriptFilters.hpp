// The two filters of the driver script's chains that live beside it rather
// than in scanners/filters: the image sink at the end of each chain, and the
// calibration filter that measures black and white per sample.
//
// Both follow the chain's rules (scanners/filters/Filter.hpp); their inits
// answer null when memory runs out.

#ifndef ONDREL_SCANNERS_SCRIPTED_SCRIPT_FILTERS_HPP
#define ONDREL_SCANNERS_SCRIPTED_SCRIPT_FILTERS_HPP

#include "scanners/filters/Filter.hpp"

#include <string>

class Image;

// The sink: each write fills the next row of `image` with up to one row
// stride of bytes (a shorter piece is completed with zeros), growing the image
// by 16 rows when it is full, never beyond the pixel limit (rows past it are
// dropped, reported once). Finalize cuts the image to the rows received.
struct filter_sink_lumiq : filter {
    Image* image = nullptr;
    int rows = 0;
    bool overflowReported = false;
};
filter_sink_lumiq* filter_sink_lumiq_init(Image* image);

// Measures every line of `lineLength` bytes as 16-bit samples (host order)
// and hands only the first line on. At a finalize with a non-zero status
// after at least one line, stores per sample position black then white (the
// trimmed means of the 8 smallest and the 8 largest values seen) as an array
// of integers under `key` in the user defaults and writes them out; a failed
// or empty calibration leaves what is stored.
filter* filter_calibration_init(filter* next, int lineLength, const std::string& key);

#endif
