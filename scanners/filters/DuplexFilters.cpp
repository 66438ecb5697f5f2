// Duplex splitting: whole lines alternating between the sides, sides
// interleaved in groups of bytes, and lines made of a front and a back half.
//
// The front and back filters are the heads of two independent chains; the
// duplex filter's finalize ends both.

#include "scanners/filters/SensorFilters.hpp"

#include "scanners/filters/FilterSupport.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

struct deinterlace_duplex_filter : duplex_filter {
    int lineLength = 0;  // kept for the record; lines go on as they come
    int counter = 0;
    // Lines of a side before the other's; an int, since a whole side (a
    // period of hundreds of lines) or a read of 256 lines does not fit a byte.
    int period = 0;
    // Lines of each side in whole periods, and in the last, shorter group
    // (0 when the sides' length is not known or a multiple of the period).
    int wholeLines = 0;
    int lastGroup = 0;
    uint8_t side = 0;  // 0 front, 1 back
};

void filter_deinterlace_duplex_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<deinterlace_duplex_filter*>(self);
    if (f->period > 0) {
        const int line = f->counter++;
        f->side = f->lastGroup > 0 && line >= 2 * f->wholeLines
                      ? uint8_t((line - 2 * f->wholeLines) / f->lastGroup % 2)
                      : uint8_t(line / f->period % 2);
    }
    filter* target = f->side ? f->back : f->next;
    if (target)
        target->write(target, data, length);
}

struct Nbyte_duplex_filter : duplex_filter {
    int lineLength = 0;
    int n = 0;
    std::unique_ptr<uint8_t[]> backLine;  // half the line
};

void filter_Nbyte_duplex_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<Nbyte_duplex_filter*>(self);
    // Front groups move down within the line (never past where they are
    // read from); back groups go to the back line. A front group always
    // comes first, so the back never gets more than half.
    int front = 0, back = 0;
    for (int at = 0, group = 0; at < f->lineLength; at += f->n, ++group) {
        const int take = std::min(f->n, f->lineLength - at);
        if (group % 2 == 0) {
            std::memmove(data + front, data + at, size_t(take));
            front += take;
        } else {
            std::memcpy(f->backLine.get() + back, data + at, size_t(take));
            back += take;
        }
    }
    const int half = f->lineLength / 2;
    f->next->write(f->next, data, half);
    f->back->write(f->back, f->backLine.get(), half);
}

struct half_line_duplex_filter : duplex_filter {
    int lineLength = 0;
    int depth = 0;
    int warnings = 0;
    bool swap[3] = {false, false, false};
    bool planar = false;
};

// Exchanges channel `c` of samples of `size` bytes between the front half
// (at `data`) and the back half (at `data + half`), each holding `samples`
// samples.
void swapChannel(uint8_t* data, int half, int size, int samples, int c, bool planar)
{
    auto exchange = [&](int sample) {
        std::swap_ranges(data + sample * size, data + (sample + 1) * size, data + half + sample * size);
    };
    if (planar) {
        const int n = samples / 3;
        for (int j = c * n; j < c * n + n; ++j)
            exchange(j);
    } else {
        for (int j = c; j < samples; j += 3)
            exchange(j);
    }
}

void filter_half_line_duplex_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<half_line_duplex_filter*>(self);
    int half = f->lineLength / 2;
    if (length < f->lineLength) {
        half = std::max(length, 0) / 2;
        if (f->warnings++ == 0)
            std::fprintf(stderr, "Warning: filter_half_line_duplex_write: less bytes than configured\n");
    }
    if (f->swap[0] || f->swap[1] || f->swap[2]) {
        if (f->depth == 8 || f->depth == 16) {
            const int size = f->depth / 8;
            for (int c = 0; c < 3; ++c)
                if (f->swap[c])
                    swapChannel(data, half, size, half / size, c, f->planar);
        } else {
            std::fprintf(stderr, "filter_half_line_duplex_write: unsupported bit-depth %d\n", f->depth);
        }
    }
    f->next->write(f->next, data, half);
    if (f->back)
        f->back->write(f->back, data + half, half);
}

template <class F>
F* newDuplexFilter(filter* front, filter* back, FilterWrite write)
{
    auto* f = newFilter<F>(front, write, filter_duplex_finalize);
    if (f)
        f->back = back;
    return f;
}

bool isDeinterlace(filter* f)
{
    return f && f->write == filter_deinterlace_duplex_write;
}

}  // namespace

filter* filter_deinterlace_duplex_init(filter* front, filter* back, int lineLength, int period, int sideLines)
{
    auto* f = newDuplexFilter<deinterlace_duplex_filter>(front, back, filter_deinterlace_duplex_write);
    if (f) {
        f->lineLength = lineLength;
        f->period = std::max(period, 0);
        if (f->period > 0 && sideLines > 0) {
            f->wholeLines = sideLines / f->period * f->period;
            f->lastGroup = sideLines - f->wholeLines;
        }
    }
    return f;
}

filter* filter_deinterlace_duplex_get(filter* deinterlace)
{
    if (!isDeinterlace(deinterlace))
        return nullptr;
    auto* f = static_cast<deinterlace_duplex_filter*>(deinterlace);
    return f->side == 1 ? f->back : f->next;
}

void filter_deinterlace_duplex_set(filter* deinterlace, int side)
{
    if (isDeinterlace(deinterlace))
        static_cast<deinterlace_duplex_filter*>(deinterlace)->side = uint8_t(side & 1);
}

filter* filter_Nbyte_duplex_init(filter* front, filter* back, int lineLength, int n)
{
    if (n < 1 || !back) {
        std::fprintf(stderr, "filter_Nbyte_duplex_init: needs groups of 1 byte or more and a back filter\n");
        return nullptr;
    }
    auto* f = newDuplexFilter<Nbyte_duplex_filter>(front, back, filter_Nbyte_duplex_write);
    if (!f)
        return nullptr;
    f->lineLength = std::max(lineLength, 0);
    f->n = n;
    f->backLine = newBytes(f->lineLength / 2);
    return madeIf(f, f->backLine != nullptr);
}

filter* filter_half_line_duplex_init(filter* front, filter* back, int lineLength, int depth, bool swap0, bool swap1,
                                     bool swap2, bool planar)
{
    auto* f = newDuplexFilter<half_line_duplex_filter>(front, back, filter_half_line_duplex_write);
    if (f) {
        f->lineLength = lineLength;
        f->depth = depth;
        f->swap[0] = swap0;
        f->swap[1] = swap1;
        f->swap[2] = swap2;
        f->planar = planar;
    }
    return f;
}
