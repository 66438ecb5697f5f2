// AVJFIF: glues the JPEG chunks a scanner sends, one per block of lines,
// into one JFIF stream without re-encoding them.
//
// A chunk is either a small complete JPEG or bare entropy-coded data encoded
// with jpeg_quant_tables and the typical Huffman tables. In restart mode
// (a nonzero restart interval) the chunks become the restart intervals of
// the stream, separated by RST0, RST1, ... RST7, RST0, ...; the interval is
// then the number of minimum coded units per chunk.
//
// One record serves one page: zero-filled by its owner, filled with the
// page's geometry, fed chunk by chunk with AVJFIFWrite(record, chunk, n, 0),
// finished with AVJFIFWrite(record, nullptr, 0, 1), after which the stream is
// `buffer + start`, `length` bytes; AVJFIFFree releases it. The first
// kAVJFIFReserve bytes of the buffer are kept for the headers put in front
// when finishing. A failed call leaves the record to be freed.

#ifndef ONDREL_SCANNERS_FILTERS_AVJFIF_HPP
#define ONDREL_SCANNERS_FILTERS_AVJFIF_HPP

#include <cstddef>
#include <cstdint>

constexpr size_t kAVJFIFReserve = 1024;

struct AVJFIFContext {
    size_t start = 0;   // where the finished stream begins in `buffer`
    size_t length = 0;  // bytes in use from `start`
    size_t size = 0;    // bytes allocated
    int bits = 0;       // 8 gray, 24 colour, 1 bilevel
    int width = 0;
    int height = 0;      // lines of the whole page
    int chunkLines = 0;  // lines of the first chunk
    int xDensity = 0, yDensity = 0;  // dots per inch
    // Luminance sampling: 1 2x2 (16 x 16 units), 2 2x1 (16 x 8), 3 1x1
    // (8 x 8), 4 1x2 (8 x 16).
    int samplingType = 0;
    int restartInterval = 0;  // 0: no restart markers
    const uint8_t* luminanceTable = nullptr;    // 64 values, natural order
    const uint8_t* chrominanceTable = nullptr;  // 64 values, natural order
    uint8_t* buffer = nullptr;
    bool headerFlag = false;  // the first chunk was a complete JPEG
    int chunkCounter = 0;     // chunks appended in restart mode
    size_t frameHeightPosition = 0, intervalPosition = 0;  // in `buffer`; 0: none
    size_t keptHeaderBytes = 0;  // the first chunk's header segments, at the end of the reserve
};

// Results of AVJFIFWrite and AVJFIFGetDRI.
enum : int {
    kAVJFIFDone = 0,
    // Bad arguments, unsupported bits or sampling type, a missing table, or
    // a first chunk whose headers do not fit the reserve.
    kAVJFIFBadArguments = 1,
    kAVJFIFBilevel = 3,         // AVJFIFGetDRI: bilevel data have no interval
    kAVJFIFNothingCollected = 4,
    kAVJFIFOutOfMemory = 5,
    kAVJFIFIntervalTooLarge = 8,  // above 65535
};

// Appends `length` bytes of `data` (may be null with 0) as one chunk; with
// `final` set, finishes the stream instead.
int AVJFIFWrite(AVJFIFContext* record, const uint8_t* data, size_t length, int final);

// Minimum coded units in a chunk of `chunkLines` lines (a multiple of 16)
// at `width` pixels, into `interval`.
int AVJFIFGetDRI(int samplingType, int bits, int width, int chunkLines, int* interval);

// Frees the buffer and clears the record.
void AVJFIFFree(AVJFIFContext* record);

#endif
