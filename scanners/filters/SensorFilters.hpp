// Sensor-layout and duplex filters: they undo the layouts in which scanners
// deliver lines (planar channels, line-lagged colour, interleaved phases,
// CIS segments read in parallel) and split a duplex stream into a front and
// a back chain.
//
// They follow every rule of scanners/filters/Filter.hpp. The two-output
// types take the front filter and then the back filter first; the back may
// be null where said. Their finalize ends the front, then the back, then
// frees their own buffers. Each hands on its configured line length unless
// said otherwise. Configurations that would take bytes from outside the
// configured line are cut to it.

#ifndef ONDREL_SCANNERS_FILTERS_SENSOR_FILTERS_HPP
#define ONDREL_SCANNERS_FILTERS_SENSOR_FILTERS_HPP

#include "scanners/filters/Filter.hpp"

#include <span>

// One segment of a sensor line: where it starts and how far it reaches,
// in the units each filter names.
struct filter_segment {
    int start = 0;
    int extent = 0;
};

// Planar lines (all red, all green, all blue) to interleaved pixels, on
// 16-bit samples at depth 16 and on bytes at any other depth.
filter* filter_line_pack_init(filter* next, int lineLength, int depth);

// CCD line-lag compensation on 3-byte RGB pixels: green comes from the line
// |lag| before the newest, red and blue from the newest and the one 2|lag|
// before it (blue newest for lag >= 0). The first 2|lag| lines give nothing.
filter* filter_color_pack_init(filter* next, int lag, int lineLength);

// Phase de-interleave: with n = bits / 8 bytes per element and `phases`
// phases, all elements of phase 0, then of phase 1, and so on. Adds nothing
// for elements under a byte or fewer than one phase (reported).
filter* filter_disp_pack_init(filter* next, int lineLength, int bitsPerPixel, int phases);

// Cuts pixel segments out of a line and butts them together in the order
// given: `extent` pixels from pixel `start` each.
filter* filter_seg_cut_init(filter* next, int lineLength, int bitsPerPixel, std::span<const filter_segment> segments);

// CIS segments read in parallel (one sample of every segment in turn): each
// segment starts at byte `start` and takes |extent| samples, read backwards
// when extent is negative. The segments come out one after another.
filter* filter_cis_pack_init(filter* next, int lineLength, int bitsPerPixel, std::span<const filter_segment> segments);

// The three-segment colour CIS with its sensor table (one row for 300 dpi,
// one for the other resolutions), optionally duplex and with 16-bit samples
// and mirrored sides. Input lines hold one block per channel (blue, red,
// green) of the sensor's pixel groups; each side gets lines of
// `outputLength` bytes. With the duplex flag and no back filter the back
// side is dropped.
filter* filter_ccis_pack_init(filter* front, filter* back, int outputLength, bool colour, int resolution,
                              bool duplex, bool sixteenBit, bool mirrorFront, bool mirrorBack);

// Whole lines alternating between the sides: with a period p > 0, lines
// 0..p-1 go to the front, p..2p-1 to the back and so on; with period 0 the
// side stays as set with filter_deinterlace_duplex_set. With `sideLines`
// (the lines of each side; 0 when not known) not a multiple of p, each
// side's last, shorter group follows the groups before as the device sends
// it: r lines of the front, then r of the back.
filter* filter_deinterlace_duplex_init(filter* front, filter* back, int lineLength, int period, int sideLines = 0);
// The filter the next line will go to.
filter* filter_deinterlace_duplex_get(filter* deinterlace);
// Sets the side of the next lines: 0 front, 1 back (the low bit counts).
void filter_deinterlace_duplex_set(filter* deinterlace, int side);

// Sides interleaved in groups of n bytes (front first): the front gets the
// first half, the back the second half of the line. Needs n >= 1 and a back
// filter (else reported, and null).
filter* filter_Nbyte_duplex_init(filter* front, filter* back, int lineLength, int n);

// Front half then back half of one line, with channels swapped between the
// halves where flagged, interleaved or planar, at depth 8 or 16. A shorter
// line than configured is split in two halves of what arrived (with one
// warning). The back may be null.
filter* filter_half_line_duplex_init(filter* front, filter* back, int lineLength, int depth, bool swap0, bool swap1,
                                     bool swap2, bool planar);

#endif
