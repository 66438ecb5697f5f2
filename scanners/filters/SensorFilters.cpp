// Sensor layouts: planar channels, line-lagged CCD colour, interleaved
// phases, cut segments and CIS segments read in parallel.
//
// Each type writes into a line buffer of its own (color_pack into a slot of
// its ring), since its output bytes come from all over the input line.

#include "scanners/filters/SensorFilters.hpp"

#include "scanners/filters/FilterSupport.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Rearranges the samples of scanner lines into the order the following filters take. An init
// function sets up a filter and its line buffer once; each write call then gathers samples from
// the input line, or for color_pack from several stored lines, into that buffer and hands it to
// the next filter. The write functions ignore the length passed to them and work from the
// configuration, so callers must supply complete lines. The buffers are reused, so a receiver has
// to be done with a line, or have copied it, before its write returns.
struct line_pack_filter : filter {
    int depth = 0;
    int lineLength = 0;
    std::unique_ptr<uint8_t[]> output;
};

void filter_line_pack_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<line_pack_filter*>(self);
    const int bytes = f->depth == 16 ? 2 : 1;
    const int n = f->lineLength / (3 * bytes);
    uint8_t* out = f->output.get();
    // Sample i of channel c lies at c * n + i and goes to 3 * i + c. With 12 bytes at depth 8, n
    // is 4, so the green of the second pixel moves from byte 5 to byte 4.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            std::memcpy(out + (3 * i + c) * bytes, data + (c * n + i) * bytes, size_t(bytes));
    f->next->write(f->next, out, f->lineLength);
}

struct color_pack_filter : filter {
    int lineLength = 0;
    int lag = 0;
    std::unique_ptr<uint8_t[]> ring;  // 2|lag| + 2 lines
    int ringSize = 0;
    int counter = 0;
};

void filter_color_pack_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<color_pack_filter*>(self);
    const int a = f->lag < 0 ? -f->lag : f->lag;
    const int count = f->counter++;
    auto line = [f](int index) { return f->ring.get() + size_t(index % f->ringSize) * size_t(f->lineLength); };
    std::memcpy(line(count), data, size_t(f->lineLength));
    if (count < 2 * a)
        return;
    // Slot count + 1 holds line count - 2a - 1, which no output needs again.
    uint8_t* out = line(count + 1);
    const uint8_t* red = line(f->lag >= 0 ? count - 2 * a : count);
    const uint8_t* green = line(count - a);
    const uint8_t* blue = line(f->lag >= 0 ? count : count - 2 * a);
    for (int p = 0; p + 3 <= f->lineLength; p += 3) {
        out[p] = red[p];
        out[p + 1] = green[p + 1];
        out[p + 2] = blue[p + 2];
    }
    // The next input line overwrites this slot, so a following filter that changes the line in
    // place does not disturb the stored history.
    f->next->write(f->next, out, f->lineLength);
}

struct disp_pack_filter : filter {
    int bits = 0;
    int lineLength = 0;
    int phases = 0;
    std::unique_ptr<uint8_t[]> output;
};

// Walks the line once per phase, starting at element j and stepping over the other phases. With
// one-byte elements, 2 phases and 6 bytes, the input positions come out as 0 2 4 1 3 5. Each
// element is copied at most once, so the output cannot outgrow the line.
void filter_disp_pack_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<disp_pack_filter*>(self);
    const int n = f->bits / 8;
    uint8_t* out = f->output.get();
    for (int j = 0; j < f->phases; ++j)
        for (int pos = j * n; pos + n <= f->lineLength; pos += n * f->phases, out += n)
            std::memcpy(out, data + pos, size_t(n));
    f->next->write(f->next, f->output.get(), f->lineLength);
}

// seg_cut and cis_pack: pixels or samples of n bytes taken from segments of
// the line into the output one after another.
struct segment_filter : filter {
    int bits = 0;
    int lineLength = 0;
    std::vector<filter_segment> segments;
    std::unique_ptr<uint8_t[]> output;
};

void filter_seg_cut_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<segment_filter*>(self);
    const int64_t n = f->bits / 8;
    int64_t filled = 0;
    for (const filter_segment& s : f->segments) {
        // n is 64 bits wide, so these products do not overflow int.
        const int64_t from = std::clamp<int64_t>(s.start * n, 0, f->lineLength);
        // The copy is bounded by the segment, by what the input has left after `from` and by the
        // room left in the output. On a 10-byte line of one-byte pixels, a segment of 5 pixels
        // from pixel 8 yields 2 bytes. A negative extent yields none.
        const int64_t bytes =
            std::min({std::max<int64_t>(s.extent * n, 0), f->lineLength - from, f->lineLength - filled});
        std::memcpy(f->output.get() + filled, data + from, size_t(bytes));
        filled += bytes;
    }
    f->next->write(f->next, f->output.get(), f->lineLength);
}

// Follows one segment at a time through the interleaved line. With 3 segments of one-byte samples,
// start 0 and extent 4 read bytes 0, 3, 6, 9, while start 11 and extent -4 read 11, 8, 5, 2.
void filter_cis_pack_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<segment_filter*>(self);
    const int64_t n = f->bits / 8;
    // Segments skipped below still count here, because the stride describes the layout of the
    // input and not what is kept of it.
    const int64_t stride = n * int64_t(f->segments.size());
    int64_t filled = 0;
    for (const filter_segment& s : f->segments) {
        if (s.extent == 0 || s.start < 0 || s.start >= f->lineLength)
            continue;
        const int64_t step = s.extent < 0 ? -stride : stride;
        // Widened before negating, since the most negative int has no positive counterpart in int.
        const int64_t count = s.extent < 0 ? -int64_t(s.extent) : s.extent;
        int64_t pos = s.start;
        // A backward segment can run off the front of the line and a forward one off its end, so
        // both are tested before each copy, as is the room in the output.
        for (int64_t i = 0; i < count && pos >= 0 && pos + n <= f->lineLength && filled + n <= f->lineLength; ++i) {
            std::memcpy(f->output.get() + filled, data + pos, size_t(n));
            filled += n;
            pos += step;
        }
    }
    f->next->write(f->next, f->output.get(), f->lineLength);
}

// The sensor of the three-segment colour CIS, per resolution row: pixels of
// one segment, pixels to skip at the start and end of segments 1, 2 and 3,
// and the output pixels of a line (the kept pixels).
constexpr uint16_t m_CIS_FL06G[2][8] = {
    {936, 11, 0, 0, 234, 0, 9, 2554},   // 300 dpi
    {1872, 22, 0, 0, 468, 0, 19, 5107}, // other resolutions
};
// The last column has to equal three times the first less the six skips: 3 * 936 - 254 = 2554. The
// lines are sized from it while the write loops run on the skips, so a row that breaks this sum
// would write past the buffers.
constexpr int kSegmentPixels = 0, kOutputPixels = 7;

struct ccis_pack_filter : duplex_filter {
    const uint16_t* sensor = nullptr;  // a row of m_CIS_FL06G
    uint16_t outputLength = 0;
    bool colour = false, duplex = false, sixteenBit = false, mirrorFront = false, mirrorBack = false;
    std::unique_ptr<uint8_t[]> frontLine;
    std::unique_ptr<uint8_t[]> backLine;  // only when duplex
};

// Each pixel group holds one sample per segment for the front, followed by three for the back when
// duplex. A channel pass walks segment 1 through all groups, then segments 2 and 3, and so lays
// the segments end to end in the output. The input must hold w0 groups per channel: 3 * 936 * 3 =
// 8424 bytes for 8-bit colour at 300 dpi on one side.
void filter_ccis_pack_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<ccis_pack_filter*>(self);
    const int bps = f->sixteenBit ? 2 : 1;
    const int px = f->colour ? 3 * bps : bps;
    // Follows the duplex flag and not the back filter, since the input carries the back samples
    // even when that side is dropped.
    const int groupBytes = (f->duplex ? 2 : 1) * 3 * bps;
    const int w0 = f->sensor[kSegmentPixels], W = f->sensor[kOutputPixels];
    const int channels = f->colour ? 3 : 1;
    for (int i = 0; i < channels; ++i) {
        // The channel blocks arrive blue, red, green.
        const int channel = f->colour ? (i + 2) % 3 : 0;
        const uint8_t* block = data + size_t(i) * size_t(w0) * size_t(groupBytes);
        // Both positions start afresh for each channel, as every pass fills the same pixels. A
        // mirrored side starts at its last pixel and steps down.
        int front = f->mirrorFront ? (W - 1) * px : 0, frontStep = f->mirrorFront ? -px : px;
        int back = f->mirrorBack ? (W - 1) * px : 0, backStep = f->mirrorBack ? -px : px;
        for (int j = 0; j < 3; ++j) {
            const int skipStart = f->sensor[1 + 2 * j], skipEnd = f->sensor[2 + 2 * j];
            for (int p = skipStart; p < w0 - skipEnd; ++p) {
                const uint8_t* group = block + size_t(p) * size_t(groupBytes);
                std::memcpy(f->frontLine.get() + front + channel * bps, group + j * bps, size_t(bps));
                front += frontStep;
                if (f->backLine) {
                    std::memcpy(f->backLine.get() + back + channel * bps, group + (3 + j) * bps, size_t(bps));
                    back += backStep;
                }
            }
        }
    }
    f->next->write(f->next, f->frontLine.get(), f->outputLength);
    if (f->backLine && f->back)
        f->back->write(f->back, f->backLine.get(), f->outputLength);
}

// Shared set-up for seg_cut and cis_pack. The filter keeps the segments in a vector of its own,
// because the caller's span may end before the first line arrives.
filter* segmentFilter(filter* next, FilterWrite write, int lineLength, int bits,
                      std::span<const filter_segment> segments)
{
    auto* f = newFilter<segment_filter>(next, write);
    if (!f)
        return nullptr;
    f->bits = bits;
    f->lineLength = std::max(lineLength, 0);
    f->output = newBytes(f->lineLength);
    return madeIf(f, f->output && copyValues(f->segments, segments.data(), segments.size()));
}

}  // namespace

filter* filter_line_pack_init(filter* next, int lineLength, int depth)
{
    auto* f = newFilter<line_pack_filter>(next, filter_line_pack_write);
    if (!f)
        return nullptr;
    f->depth = depth;
    f->lineLength = std::max(lineLength, 0);
    f->output = newBytes(f->lineLength);
    return madeIf(f, f->output != nullptr);
}

filter* filter_color_pack_init(filter* next, int lag, int lineLength)
{
    auto* f = newFilter<color_pack_filter>(next, filter_color_pack_write);
    if (!f)
        return nullptr;
    f->lag = lag;
    f->lineLength = std::max(lineLength, 0);
    // Holds the newest line, the 2|lag| before it and one slot for the output, so the output never
    // lands on a line still to be read.
    f->ringSize = 2 * (lag < 0 ? -lag : lag) + 2;
    f->ring = newBytes(ptrdiff_t(f->ringSize) * f->lineLength);
    return madeIf(f, f->ring != nullptr);
}

filter* filter_disp_pack_init(filter* next, int lineLength, int bitsPerPixel, int phases)
{
    // Under 8 bits the element size would be 0 and the write loop would never advance. Returning
    // `next` leaves the caller with a working chain.
    if (bitsPerPixel < 8 || phases < 1) {
        std::fprintf(stderr, "filter_disp_pack_init: unsupported: %d bits, %d phases, not added\n", bitsPerPixel,
                     phases);
        return next;
    }
    auto* f = newFilter<disp_pack_filter>(next, filter_disp_pack_write);
    if (!f)
        return nullptr;
    f->bits = bitsPerPixel;
    f->lineLength = std::max(lineLength, 0);
    f->phases = phases;
    f->output = newBytes(f->lineLength);
    return madeIf(f, f->output != nullptr);
}

filter* filter_seg_cut_init(filter* next, int lineLength, int bitsPerPixel, std::span<const filter_segment> segments)
{
    return segmentFilter(next, filter_seg_cut_write, lineLength, bitsPerPixel, segments);
}

// `start` is stored as given and read as a byte offset by cis_pack but as a pixel index by
// seg_cut, so one segment list does not suit both.
filter* filter_cis_pack_init(filter* next, int lineLength, int bitsPerPixel, std::span<const filter_segment> segments)
{
    return segmentFilter(next, filter_cis_pack_write, lineLength, bitsPerPixel, segments);
}

filter* filter_ccis_pack_init(filter* front, filter* back, int outputLength, bool colour, int resolution,
                              bool duplex, bool sixteenBit, bool mirrorFront, bool mirrorBack)
{
    auto* f = newFilter<ccis_pack_filter>(front, filter_ccis_pack_write, filter_duplex_finalize);
    if (!f)
        return nullptr;
    f->back = back;
    f->sensor = m_CIS_FL06G[resolution == 300 ? 0 : 1];
    f->outputLength = uint16_t(outputLength);
    f->colour = colour;
    f->duplex = duplex;
    f->sixteenBit = sixteenBit;
    f->mirrorFront = mirrorFront;
    f->mirrorBack = mirrorBack;
    // The filter writes the sensor's whole output line whatever length it
    // hands on, so its lines hold at least that.
    const int px = (colour ? 3 : 1) * (sixteenBit ? 2 : 1);
    const ptrdiff_t size = std::max<ptrdiff_t>(f->outputLength, ptrdiff_t(f->sensor[kOutputPixels]) * px);
    f->frontLine = newBytes(size);
    if (duplex)
        f->backLine = newBytes(size);
    return madeIf(f, f->frontLine && (!duplex || f->backLine));
}
