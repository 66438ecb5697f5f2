// The JPEG filters of the chain: decoding whole pages (jpeg), correcting the
// frame size a scanner wrote before it knew the page length
// (jpeg_fix_sof), and assembling chunks into one JFIF stream (avjpeg).
//
// They follow the rules of scanners/filters/Filter.hpp. The avjpeg filter
// collects a whole page before handing anything on; the jpeg filter decodes
// a page on a thread of its own as its bytes arrive and hands its rows on,
// from the thread that drives the chain, as soon as they are final. A page
// whose data cannot be held in memory is dropped (reported) and the chain
// goes on.

#ifndef ONDREL_SCANNERS_FILTERS_JPEG_FILTERS_HPP
#define ONDREL_SCANNERS_FILTERS_JPEG_FILTERS_HPP

#include "scanners/filters/Filter.hpp"

// Decodes a JPEG stream and hands on its rows, `lineLength` bytes each:
// rows are cut to it, or completed with zero bytes (with one warning). Rows
// go on at a write once the decode has made them, the rest at finalize with
// a nonzero status; status 0 stops the decode and hands nothing more on.
// Status -1 finishes the page but keeps the filter (and the chain after it)
// alive for the next page; any other status ends the chain. A page that
// cannot be decoded (said on standard error) hands nothing on, and the
// chain then ends with status 0, as a failed scan.
filter* filter_jpeg_init(filter* next, int lineLength);

// Writes `width` (when 10 or more) and `height` (when positive) into the
// frame header found in the first piece of a JPEG stream, reporting each
// change; later pieces pass unchanged.
filter* filter_jpeg_fix_sof_init(filter* next, int width, int height);

// Collects JPEG chunks (complete JPEGs or bare coded data, see
// scanners/filters/AVJFIF.hpp) of a page of `bitsPerPixel` (8, 24 or 1) and
// the given sampling type; each chunk is closed with filter_avjpeg_eos. At
// finalize the assembled stream is handed on in one write; chunks that make
// no JPEG page (said on standard error) hand nothing on and end the chain
// with status 0. `lineCount` is not used.
filter* filter_avjpeg_init(filter* next, int lineLength, int width, int lineCount, int bitsPerPixel,
                           int samplingType, int xDpi, int yDpi);

// Closes the chunk written since the last call: `lines` lines, at `width`
// pixels when the width is not yet known (0: keep). Does nothing to a
// filter that is not an avjpeg filter.
void filter_avjpeg_eos(filter* avjpeg, int width, int lines);

#endif
