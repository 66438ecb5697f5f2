// Line selection and simple rearrangement: which lines go on, which bytes of
// a line, and in what order the bytes or pixels of a line stand.
//
// All of these work in place on the line they are handed, except drop_bottom,
// which holds the last n lines back in a ring and hands on the oldest.

#include "scanners/filters/Filter.hpp"

#include "scanners/filters/FilterSupport.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

void filter_pass_on_finalize(filter* self, int status)
{
    filter* next = self->next;
    if (next)
        next->finalize(next, status);
    delete self;
}

void filter_duplex_finalize(filter* self, int status)
{
    filter* back = static_cast<duplex_filter*>(self)->back;
    if (self->next)
        self->next->finalize(self->next, status);
    if (back)
        back->finalize(back, status);
    delete self;
}

std::unique_ptr<uint8_t[]> newBytes(ptrdiff_t size) noexcept
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(std::max<ptrdiff_t>(size, 0))]());
}

namespace {

struct lines_in_range_filter : filter {
    int counter = 0;
    int first = 0;
    int last = 0;
};

void filter_lines_in_range_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<lines_in_range_filter*>(self);
    const int index = f->counter++;
    if (index >= f->first && index <= f->last)
        f->next->write(f->next, data, length);
}

struct drop_top_filter : filter {
    int counter = 0;
    int lines = 0;
};

void filter_drop_top_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<drop_top_filter*>(self);
    if (f->counter < f->lines) {
        ++f->counter;
        return;
    }
    f->next->write(f->next, data, length);
}

struct drop_bottom_filter : filter {
    int counter = 0;
    int lines = 0;
    int lineLength = 0;
    std::unique_ptr<uint8_t[]> ring;  // `lines` lines; line k sits in slot k mod lines
};

void filter_drop_bottom_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<drop_bottom_filter*>(self);
    const int k = f->counter++;
    uint8_t* slot = f->ring.get() + size_t(k % f->lines) * size_t(f->lineLength);
    // The slot holds line k - n, the oldest line held: hand it on before
    // line k takes its place.
    if (k >= f->lines)
        f->next->write(f->next, slot, f->lineLength);
    std::memcpy(slot, data, size_t(f->lineLength));
}

struct line_crop_filter : filter {
    int offset = 0;
    int length = 0;
};

void filter_line_crop_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<line_crop_filter*>(self);
    f->next->write(f->next, data + f->offset, f->length);
}

struct mirror_filter : filter {
    int lineLength = 0;
    int mode = 0;
};

uint8_t reversedBits(uint8_t byte)
{
    byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
    byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
    return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

void filter_mirror_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<mirror_filter*>(self);
    if (f->mode == 0) {
        const int pixels = f->lineLength / 3;
        for (int l = 0, r = pixels - 1; l < r; ++l, --r)
            std::swap_ranges(data + 3 * l, data + 3 * l + 3, data + 3 * r);
    } else {
        std::reverse(data, data + f->lineLength);
        // 1-bit pixels: each byte's eight reverse too, so the line's bits
        // come in the mirrored order.
        if (f->mode == kMirrorBits)
            for (int i = 0; i < f->lineLength; ++i)
                data[i] = reversedBits(data[i]);
    }
    f->next->write(f->next, data, f->lineLength);
}

struct bgr_filter : filter {
    int lineLength = 0;
    int depth = 0;
};

void filter_bgr_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<bgr_filter*>(self);
    if (f->depth == 16) {
        for (int i = 0; i + 6 <= f->lineLength; i += 6)
            std::swap_ranges(data + i, data + i + 2, data + i + 4);
    } else {
        for (int i = 0; i + 3 <= f->lineLength; i += 3)
            std::swap(data[i], data[i + 2]);
    }
    f->next->write(f->next, data, f->lineLength);
}

struct endianess_filter : filter {
    int lineLength = 0;
};

void filter_endianess_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<endianess_filter*>(self);
    for (int i = 0; i + 2 <= f->lineLength; i += 2)
        std::swap(data[i], data[i + 1]);
    f->next->write(f->next, data, f->lineLength);
}

struct gray_filter : filter {
    int inputLength = 0;
};

void filter_gray_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<gray_filter*>(self);
    const int pixels = f->inputLength / 3;
    for (int i = 0; i < pixels; ++i)
        data[i] = uint8_t((data[3 * i] + data[3 * i + 1] + data[3 * i + 2]) / 3);
    f->next->write(f->next, data, f->inputLength);
}

struct threshold_filter : filter {
    int pixels = 0;
};

void filter_threshold_write(filter* self, uint8_t* data, int)
{
    auto* f = static_cast<threshold_filter*>(self);
    // Byte i / 8 is written only after samples i .. i + 7 were read, so
    // packing over the start of the same buffer is safe.
    uint8_t bits = 0;
    int i = 0;
    for (; i < f->pixels; ++i) {
        bits = uint8_t(bits << 1 | (data[i] >= 128 ? 1 : 0));
        if (i % 8 == 7) {
            data[i / 8] = bits;
            bits = 0;
        }
    }
    if (i % 8)
        data[i / 8] = uint8_t(bits << (8 - i % 8));
    f->next->write(f->next, data, (f->pixels + 7) / 8);
}

}  // namespace

filter* filter_lines_in_range_init(filter* next, int first, int last)
{
    auto* f = newFilter<lines_in_range_filter>(next, filter_lines_in_range_write);
    if (f) {
        f->first = first;
        f->last = last;
    }
    return f;
}

filter* filter_drop_top_init(filter* next, int lines)
{
    if (lines <= 0) {
        if (lines < 0)
            std::fprintf(stderr, "filter_drop_top_init: negative: %d, not added\n", lines);
        return next;
    }
    auto* f = newFilter<drop_top_filter>(next, filter_drop_top_write);
    if (f)
        f->lines = lines;
    return f;
}

filter* filter_drop_bottom_init(filter* next, int lines, int lineLength)
{
    if (lines <= 0) {
        if (lines < 0)
            std::fprintf(stderr, "filter_drop_bottom_init: negative: %d, not added\n", lines);
        return next;
    }
    auto* f = newFilter<drop_bottom_filter>(next, filter_drop_bottom_write);
    if (!f)
        return nullptr;
    f->lines = lines;
    f->lineLength = std::max(lineLength, 0);
    // The ring is taken here rather than on the first line, so that a page
    // too large for memory fails while the chain is built.
    f->ring = newBytes(ptrdiff_t(lines) * f->lineLength);
    return madeIf(f, f->ring != nullptr);
}

filter* filter_line_crop_init(filter* next, int offset, int length)
{
    auto* f = newFilter<line_crop_filter>(next, filter_line_crop_write);
    if (f) {
        f->offset = offset;
        f->length = length;
    }
    return f;
}

filter* filter_mirror_init(filter* next, int lineLength, int mode)
{
    auto* f = newFilter<mirror_filter>(next, filter_mirror_write);
    if (f) {
        f->lineLength = lineLength;
        f->mode = mode;
    }
    return f;
}

filter* filter_bgr_init(filter* next, int lineLength, int depth)
{
    auto* f = newFilter<bgr_filter>(next, filter_bgr_write);
    if (f) {
        f->lineLength = lineLength;
        f->depth = depth;
    }
    return f;
}

filter* filter_endianess_init(filter* next, int lineLength, int dataByteOrder)
{
    const int hostByteOrder = std::endian::native == std::endian::little ? 1 : 0;
    if (dataByteOrder == hostByteOrder)
        return next;
    auto* f = newFilter<endianess_filter>(next, filter_endianess_write);
    if (f)
        f->lineLength = lineLength;
    return f;
}

filter* filter_gray_init(filter* next, int inputLineLength)
{
    auto* f = newFilter<gray_filter>(next, filter_gray_write);
    if (f)
        f->inputLength = inputLineLength;
    return f;
}

filter* filter_threshold_init(filter* next, int pixels)
{
    auto* f = newFilter<threshold_filter>(next, filter_threshold_write);
    if (f)
        f->pixels = pixels;
    return f;
}
