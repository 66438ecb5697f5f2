// The JPEG filters: jpeg (decode a page with ezj), jpeg_fix_sof (patch the
// frame size in the first piece) and avjpeg (assemble chunks with AVJFIF).

#include "scanners/filters/JpegFilters.hpp"

#include "scanners/filters/AVJFIF.hpp"
#include "scanners/filters/Ezj.hpp"
#include "scanners/filters/FilterSupport.hpp"
#include "scanners/filters/JpegTables.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A page's bytes as they arrive. When memory runs out the page is dropped:
// its bytes are released and later pieces ignored until it is forgotten.
struct Collected {
    std::vector<uint8_t> bytes;
    bool dropped = false;

    void add(const uint8_t* data, int length, const char* who)
    {
        if (dropped)
            return;
        try {
            bytes.insert(bytes.end(), data, data + std::max(length, 0));
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "%s: out of memory, page dropped\n", who);
            forget();
            dropped = true;
        }
    }
    void forget()
    {
        std::vector<uint8_t>().swap(bytes);
        dropped = false;
    }
};

struct jpeg_filter : filter {
    int lineLength = 0;
    Collected collected;
    int warnings = 0;
    bool undecodable = false;  // a page of the stream could not be decoded
};

void filter_jpeg_write(filter* self, uint8_t* data, int length)
{
    static_cast<jpeg_filter*>(self)->collected.add(data, length, "filter_jpeg_write");
}

// Rows of `stride` bytes re-laid `lineLength` bytes apart, each completed
// with zero bytes, so that no line handed on carries the next row's bytes.
// False when the larger image cannot be had.
bool widenRows(ezjContext* context, int height, int stride, int lineLength)
{
    auto* wide = static_cast<uint8_t*>(std::malloc(size_t(height) * size_t(lineLength)));
    if (!wide)
        return false;
    const uint8_t* image = ezjGetImage(context);
    for (int r = 0; r < height; ++r) {
        std::memcpy(wide + size_t(r) * size_t(lineLength), image + size_t(r) * size_t(stride), size_t(stride));
        std::memset(wide + size_t(r) * size_t(lineLength) + stride, 0, size_t(lineLength - stride));
    }
    ezjSetImage(context, wide);
    return true;
}

// Decodes the collected page and hands on its rows; false when its data
// are no JPEG image that can be decoded.
bool handOnPage(jpeg_filter* f)
{
    ezjContext* context = ezjInit();
    if (!context) {
        std::fprintf(stderr, "Jpeg decoding error: %d\n", kEzjOutOfMemory);
        return false;
    }
    const int result = ezjDecode(context, f->collected.bytes.data(), f->collected.bytes.size());
    if (result != kEzjDecoded && result != kEzjTruncated) {
        std::fprintf(stderr, "Jpeg decoding error: %d\n", result);
        ezjDone(context);
        return false;
    }
    const int height = ezjGetHeight(context);
    int stride = ezjGetWidth(context) * (ezjIsColor(context) ? 3 : 1);
    if (stride < f->lineLength) {
        if (f->warnings++ == 0)
            std::fprintf(stderr, "Warning: filter_jpeg_finalize: jpeg stride less bytes than configured\n");
        if (!widenRows(context, height, stride, f->lineLength)) {
            std::fprintf(stderr, "filter_jpeg_finalize: out of memory, page dropped\n");
            ezjDone(context);
            return true;
        }
        stride = f->lineLength;
    }
    uint8_t* image = ezjGetImage(context);
    for (int r = 0; r < height; ++r)
        f->next->write(f->next, image + size_t(r) * size_t(stride), f->lineLength);
    ezjDone(context);
    return true;
}

void filter_jpeg_finalize(filter* self, int status)
{
    auto* f = static_cast<jpeg_filter*>(self);
    if (status != 0 && !f->collected.dropped && !f->collected.bytes.empty() && !handOnPage(f))
        f->undecodable = true;
    f->collected.forget();
    if (status == -1)
        return;  // the next page follows
    // Data that are no JPEG image make the stream a failed one.
    filter_pass_on_finalize(f, f->undecodable ? 0 : status);
}

struct jpeg_fix_sof_filter : filter {
    int width = 0;
    int height = 0;
    bool done = false;
};

int readBE16(const uint8_t* p)
{
    return p[0] << 8 | p[1];
}

void putBE16(uint8_t* p, int v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void fixFrame(const jpeg_fix_sof_filter& f, uint8_t* sof)
{
    const int height = readBE16(sof + 5), width = readBE16(sof + 7);
    if (f.height > 0 && f.height != height) {
        std::fprintf(stderr, "Updating JPEG height to: %d (was: %d)\n", f.height, height);
        putBE16(sof + 5, f.height);
    }
    if (f.width >= 10 && f.width != width) {
        std::fprintf(stderr, "Updating JPEG width to: %d (was: %d)\n", f.width, width);
        putBE16(sof + 7, f.width);
    }
}

void filter_jpeg_fix_sof_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<jpeg_fix_sof_filter*>(self);
    // Segments are walked while a marker and its length lie in the piece.
    const int64_t limit = int64_t(length) - 4;
    int64_t pos = 0;
    while (!f->done) {
        if (pos > limit || data[pos] != 0xFF) {
            if (pos <= limit)
                std::fprintf(stderr, "not a tag\n");
            std::fprintf(stderr, "Warning: SOF not in first jpeg write, fixup skipped!\n");
            f->done = true;
            break;
        }
        const uint8_t marker = data[pos + 1];
        const int segment = readBE16(data + pos + 2);
        if (marker == 0xC0 || marker == 0xC2) {
            f->done = true;
            // The frame's size fields end 9 bytes into the segment.
            if (pos + 2 + segment > length || pos + 9 > length)
                std::fprintf(stderr, "Warning: SOF end past buffer boundary, fixup skipped!\n");
            else
                fixFrame(*f, data + pos);
        } else if (marker == 0xC4 || marker == 0xDA || marker == 0xDB || marker == 0xDD ||
                   (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            pos += 2 + segment;
        } else if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0xD8) {
            pos += 2;
        } else if (marker == 0xD9) {
            std::fprintf(stderr, "EOI wo/ SOF segment?\n");
            f->done = true;
        } else {
            std::fprintf(stderr, "Unsupported segment type: %x not updating SOF\n", marker);
            f->done = true;
        }
    }
    f->next->write(f->next, data, length);
}

struct avjpeg_filter : filter {
    int lineLength = 0;
    Collected chunk;  // dropped: a chunk of the page did not fit in memory
    AVJFIFContext record;
    bool unassembled = false;  // a chunk was no JPEG data the page could be made of
};

void filter_avjpeg_write(filter* self, uint8_t* data, int length)
{
    static_cast<avjpeg_filter*>(self)->chunk.add(data, length, "filter_avjpeg_write");
}

void filter_avjpeg_finalize(filter* self, int status)
{
    auto* f = static_cast<avjpeg_filter*>(self);
    AVJFIFContext& r = f->record;
    if (!f->chunk.dropped) {
        if (r.height == r.chunkLines)
            r.restartInterval = 0;  // one chunk: no restart markers
        int result = AVJFIFWrite(&r, nullptr, 0, 1);
        if (result == kAVJFIFDone && r.length > size_t(INT_MAX))
            result = kAVJFIFOutOfMemory;  // more than one write can hand on
        if (result == kAVJFIFDone) {
            f->next->write(f->next, r.buffer + r.start, int(r.length));
        } else {
            std::fprintf(stderr, "jfifwrite: error: %d\n", result);
            f->unassembled = true;
        }
    }
    AVJFIFFree(&r);
    // Chunks that make no JPEG page make the stream a failed one.
    filter_pass_on_finalize(f, f->unassembled ? 0 : status);
}

}  // namespace

filter* filter_jpeg_init(filter* next, int lineLength)
{
    auto* f = newFilter<jpeg_filter>(next, filter_jpeg_write, filter_jpeg_finalize);
    if (f)
        f->lineLength = std::max(lineLength, 0);
    return f;
}

filter* filter_jpeg_fix_sof_init(filter* next, int width, int height)
{
    auto* f = newFilter<jpeg_fix_sof_filter>(next, filter_jpeg_fix_sof_write);
    if (f) {
        f->width = width;
        f->height = height;
    }
    return f;
}

filter* filter_avjpeg_init(filter* next, int lineLength, int width, int, int bitsPerPixel, int samplingType, int xDpi,
                           int yDpi)
{
    auto* f = newFilter<avjpeg_filter>(next, filter_avjpeg_write, filter_avjpeg_finalize);
    if (!f)
        return nullptr;
    f->lineLength = lineLength;
    AVJFIFContext& r = f->record;
    r.bits = bitsPerPixel;
    r.width = width;
    r.samplingType = samplingType;
    r.xDensity = xDpi;
    r.yDensity = yDpi;
    r.luminanceTable = jpeg_quant_tables;
    r.chrominanceTable = jpeg_quant_tables + 64;
    r.restartInterval = 1;  // restart mode; the interval is worked out when finishing
    return f;
}

void filter_avjpeg_eos(filter* avjpeg, int width, int lines)
{
    if (!avjpeg || avjpeg->write != filter_avjpeg_write)
        return;
    auto* f = static_cast<avjpeg_filter*>(avjpeg);
    if (f->chunk.dropped)
        return;  // the page is lost
    AVJFIFContext& r = f->record;
    if (width && r.width == 0)
        r.width = width;
    r.height += lines;
    if (r.chunkLines == 0)
        r.chunkLines = lines;
    const int result = AVJFIFWrite(&r, f->chunk.bytes.data(), f->chunk.bytes.size(), 0);
    if (result != kAVJFIFDone) {
        std::fprintf(stderr, "jfifwrite: error: %d\n", result);
        f->unassembled = true;
    }
    f->chunk.bytes.clear();
}
