// The scan-line filter chain: the record every filter shares, the
// line-selection and sample-conversion filters, the re-blocking filter and
// the two general sinks.
//
// A chain is a singly linked list of filters. Data are pushed into its head
// with `head->write(head, data, length)` and flow towards a sink; one
// `head->finalize(head, status)` ends the stream, walks to the sink(s) and
// frees every record and buffer on the way. After finalize the chain must not
// be used. A chain is used by one thread at a time and holds no locks.
//
// Building: every init takes the filter that is to receive its output first
// (a sink's init takes its target instead), allocates a record and returns it
// as the new head, so a chain is built from its sink backwards. An init that
// decides to add nothing returns the filter it was given (each init below
// says when). An init that cannot allocate its record or buffers returns
// null; the filter it was given then stays the caller's, to finalize or to
// build on, so a caller checks every init's result before going on.
//
// Writing: a write receives a buffer it may modify in place and must not
// keep. Line-oriented filters work on their configured line length whatever
// length they are handed and expect one whole line per write: a caller
// configures every filter with the line length it feeds it (a shorter buffer
// is read beyond). Sample depth is in bits per sample or per pixel as stated
// per filter; 16-bit samples are in host byte order.
//
// Finalizing: the status is handed unchanged down the chain. Senders use
// nonzero when the data are complete and 0 when the scan failed or was
// cancelled; the jpeg filter (scanners/filters/JpegFilters.hpp) also knows -1.
// Only that filter looks at it. Sinks end the chain and free only themselves.
//
// Diagnostics go to standard error.
//
// Filters of other folders (image sinks, calibration) derive from `filter`,
// set `write` and `finalize` to their own routines and follow the same rules;
// scanners/filters/FilterSupport.hpp has the helpers the types here are made
// with (a record that cannot be had answers null, a finalize that passes on).

#ifndef ONDREL_SCANNERS_FILTERS_FILTER_HPP
#define ONDREL_SCANNERS_FILTERS_FILTER_HPP

#include <cstdint>
#include <cstdio>

// One link of a chain; each filter type extends it with its state.
struct filter {
    // Consumes one piece of data (one line for line-oriented types).
    void (*write)(filter* self, uint8_t* data, int length) = nullptr;
    // Ends the stream: finalizes the next filter(s) with the same status,
    // then frees this filter and everything it owns.
    void (*finalize)(filter* self, int status) = nullptr;
    // Receives this filter's output; null in a sink.
    filter* next = nullptr;

    virtual ~filter() = default;
};

// Hands on lines first..last (0-based, both included), counting every line.
filter* filter_lines_in_range_init(filter* next, int first, int last);

// Drops the first `lines` lines. Adds nothing for lines <= 0 (a negative
// count is reported).
filter* filter_drop_top_init(filter* next, int lines);

// Drops the last `lines` lines of the stream, holding that many lines back.
// Adds nothing for lines <= 0 (a negative count is reported).
filter* filter_drop_bottom_init(filter* next, int lines, int lineLength);

// Hands on `length` bytes from byte `offset` of each line.
filter* filter_line_crop_init(filter* next, int offset, int length);

// Reverses a line: mode 0 reverses the order of its 3-byte pixels,
// kMirrorBits the order of its bits (a line of 1-bit pixels), any other mode
// the order of its bytes.
inline constexpr int kMirrorBits = 2;
filter* filter_mirror_init(filter* next, int lineLength, int mode);

// Exchanges the first and third sample of every pixel: 16-bit samples of
// 6-byte pixels at depth 16, bytes of 3-byte pixels at any other depth.
filter* filter_bgr_init(filter* next, int lineLength, int depth);

// Exchanges the bytes of every byte pair of the line. `dataByteOrder` is the
// lowest-addressed byte of the integer 1 stored in the data's order: 1 for
// little-endian data, 0 for big-endian data. Adds nothing when the data are
// in the host's order.
filter* filter_endianess_init(filter* next, int lineLength, int dataByteOrder);

// RGB to gray: pixel i = (R + G + B) / 3 into the first third of the line,
// which is handed on with its full input length.
filter* filter_gray_init(filter* next, int inputLineLength);

// 8-bit gray to one bit per pixel, first pixel in the most significant bit:
// 1 for samples of 128 and more. Hands on (pixels + 7) / 8 bytes.
filter* filter_threshold_init(filter* next, int pixels);

// Serpentine error diffusion of 8-bit gray to the values 0 and 255, for the
// threshold filter to pack.
filter* filter_dither_init(filter* next, int pixels);

// Software shading correction of 8- or 16-bit samples: per sample
// min(65535, max(0, in16 * multiplier - black) * white / divisor), with black
// and white taken in turn from the tables (0 and the divisor without one).
// The tables hold one value per sample of the line; the filter keeps copies.
// Adds nothing for other depths or a zero divisor (reported).
filter* filter_soft_shade_init(filter* next, int lineLength, unsigned divisor, int multiplier, int depth,
                               const uint16_t* black, const uint16_t* white);

// Software gamma through `table` (256 entries for depths 8 and 16, three
// 256-entry tables R, G, B for depths 24 and 48; the low byte of each entry
// is used). The filter keeps a copy of the table.
filter* filter_soft_gamma_init(filter* next, int lineLength, int depth, const uint32_t* table);

// Bilinear scaling of a stream of `inputLines` lines to `outputLines` lines
// and of each line from `inputLength` to `outputLength` bytes, at 1, 8, 16,
// 24 or 48 bits per pixel (other depths hand on blank lines). A stream
// longer than `inputLines` goes on producing lines. Adds nothing when either
// line count is below two (reported).
filter* filter_soft_scale_init(filter* next, int inputLength, int outputLength, int bitsPerPixel, int inputLines,
                               int outputLines);

// Re-blocks a byte stream into chunks of `chunkSize` bytes. A piece that
// fills a whole chunk with nothing held is handed on without copying, unless
// `alwaysBuffer`; with `passShort` shorter pieces are too. Bytes still held
// at finalize are discarded.
filter* filter_chunker_init(filter* next, int chunkSize, bool alwaysBuffer, bool passShort);

// Stores the stream into `block` (the caller's) of `capacity` bytes; pieces
// that no longer fit are dropped and reported, and so is a block left short
// at finalize.
filter* filter_sink_memory_init(uint8_t* block, int lineLength, int capacity);

// Writes each line to `file` (left open at finalize), `lineLength` bytes a
// line: longer pieces are cut, shorter ones completed with zero bytes (with
// one warning). A line length of 0 writes every piece whole. `ended`, when
// given, receives the status the chain ends with (a filter may fail a stream
// its sender took for complete).
filter* filter_sink_fp_init(FILE* file, int lineLength, int* ended = nullptr);

#endif
