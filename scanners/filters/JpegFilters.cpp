// The JPEG filters: jpeg (decode a page with ezj), jpeg_fix_sof (patch the
// frame size in the first piece) and avjpeg (assemble chunks with AVJFIF).
//
// The jpeg filter decodes a page on a worker thread as its bytes arrive
// (scanners/filters/EzjStream.hpp) and hands the rows the worker has made
// on from the thread that drives the chain, at each write and at finalize,
// so the filters after it run on that thread alone, as everywhere in a chain.

#include "scanners/filters/JpegFilters.hpp"

#include "scanners/filters/AVJFIF.hpp"
#include "scanners/filters/Ezj.hpp"
#include "scanners/filters/EzjStream.hpp"
#include "scanners/filters/FilterSupport.hpp"
#include "scanners/filters/JpegTables.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// The page being decoded and what of it has been handed on.
struct JpegPage {
    std::unique_ptr<EzjStream> stream;  // null until the page's first bytes
    bool dropped = false;               // memory ran out: later bytes are ignored
    int handedOn = 0;                   // rows
    // Rows shorter than the line, re-laid a line apart and completed with
    // zero bytes, so that no line handed on carries the next row's bytes.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> widened;
    bool widenFailed = false;  // the widened page could not be had: nothing goes on
};

struct jpeg_filter : filter {
    int lineLength = 0;
    JpegPage page;
    int warnings = 0;
    bool undecodable = false;  // a page of the stream could not be decoded
};

// A row of `stride` bytes as the line it is handed on as; null when the
// page's rows cannot be widened to the line.
uint8_t* lineOf(jpeg_filter* f, const EzjStream::Progress& p, int row, int stride)
{
    uint8_t* source = p.image + size_t(row) * size_t(stride);
    if (stride >= f->lineLength)
        return source;
    JpegPage& page = f->page;
    if (!page.widened && !page.widenFailed) {
        if (f->warnings++ == 0)
            std::fprintf(stderr, "Warning: filter_jpeg_finalize: jpeg stride less bytes than configured\n");
        // The frame's height: a page cut short uses only its first rows.
        page.widened.reset(static_cast<uint8_t*>(std::malloc(size_t(p.height) * size_t(f->lineLength))));
        page.widenFailed = !page.widened;
        if (page.widenFailed)
            std::fprintf(stderr, "filter_jpeg_finalize: out of memory, page dropped\n");
    }
    if (page.widenFailed)
        return nullptr;
    uint8_t* line = page.widened.get() + size_t(row) * size_t(f->lineLength);
    std::memcpy(line, source, size_t(stride));
    std::memset(line + stride, 0, size_t(f->lineLength - stride));
    return line;
}

bool decoded(const EzjStream::Progress& p)
{
    return p.result == kEzjDecoded || p.result == kEzjTruncated;
}

// Hands on the rows the worker has made since the last call; with `toEnd`,
// waits for the rest until the decode ends. Answers what it last saw of
// the decode.
EzjStream::Progress handOnRows(jpeg_filter* f, bool toEnd)
{
    JpegPage& page = f->page;
    for (;;) {
        const EzjStream::Progress p = page.stream->progress(page.handedOn, toEnd);
        if (p.done && !decoded(p))
            return p;
        const int stride = p.width * (p.colour ? 3 : 1);
        for (; page.handedOn < p.rows; ++page.handedOn) {
            uint8_t* line = lineOf(f, p, page.handedOn, stride);
            if (!line)
                break;
            f->next->write(f->next, line, f->lineLength);
        }
        if (!toEnd || p.done || page.widenFailed)
            return p;
    }
}

void filter_jpeg_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<jpeg_filter*>(self);
    JpegPage& page = f->page;
    if (page.dropped || length <= 0)
        return;
    if (!page.stream)
        page.stream = EzjStream::begin();
    if (!page.stream || !page.stream->add(data, size_t(length))) {
        std::fprintf(stderr, "filter_jpeg_write: out of memory, page dropped\n");
        page = JpegPage{};
        page.dropped = true;
        return;
    }
    if (!page.widenFailed)
        handOnRows(f, false);  // an error is said once, at finalize
}

void filter_jpeg_finalize(filter* self, int status)
{
    auto* f = static_cast<jpeg_filter*>(self);
    JpegPage& page = f->page;
    if (status != 0 && page.stream) {
        page.stream->end();
        const EzjStream::Progress p = handOnRows(f, true);
        if (p.done && !decoded(p)) {
            std::fprintf(stderr, "Jpeg decoding error: %d\n", p.result);
            f->undecodable = true;
        }
    }
    page = JpegPage{};  // a page still decoding stops here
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
