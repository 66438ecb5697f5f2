// The JFIF assembler.
//
// The buffer holds the reserve (kAVJFIFReserve bytes) and then the chunks'
// coded data, always ending with EOI: appending a chunk turns the previous
// EOI into the next restart marker (or drops it) and adds a new one. When
// the first chunk is a complete JPEG, the header segments it keeps are
// copied to the end of the reserve, right before the data, and the positions
// of its frame height and restart interval are remembered there. Finishing
// writes the remaining headers backwards in front of what is there, each
// write checked against the start of the buffer, and moves the stream start
// to the first header byte.

#include "scanners/filters/AVJFIF.hpp"

#include "scanners/filters/JpegTables.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMiB = size_t(1) << 20;
// The first buffer holds a page's chunks at about this many minimum coded
// units per extra chunk's worth of bytes, so that it rarely grows.
constexpr uint64_t kUnitsPerChunkSize = 135000;
// A first chunk's header segments are looked for in its first bytes only:
// together with SOI they must fit the reserve.
constexpr size_t kHeaderWalkLimit = 1020;
// The last FF D9 of a complete chunk is looked for in its final bytes.
constexpr size_t kTrailerSearch = 130;

constexpr uint8_t kSOF0 = 0xC0, kSOF2 = 0xC2, kSOS = 0xDA, kDRI = 0xDD, kAPP0 = 0xE0, kAPP1 = 0xE1, kCOM = 0xFE,
                  kEOI = 0xD9, kRST0 = 0xD0;

const uint8_t StartOfFrameMonochrome[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0, 0, 0, 0, 0x01, 0x01, 0x11, 0x00};
const uint8_t StartOfFrame444[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0, 0, 0, 0, 0x03, 0x01, 0x11,
                                   0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
constexpr size_t kFrameSizeAt = 5;      // height, then width, big-endian
constexpr size_t kLumaSamplingAt = 11;  // of the colour frames
const uint8_t StartOfScanMonochrome[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
const uint8_t StartOfScanYUV[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};

bool startsComplete(const uint8_t* d, size_t n)
{
    return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

bool endsWithEOI(const uint8_t* d, size_t n)
{
    return n >= 2 && d[n - 2] == 0xFF && d[n - 1] == kEOI;
}

void putBE16(uint8_t* p, int v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

int readBE16(const uint8_t* p)
{
    return p[0] << 8 | p[1];
}

// Where the last FF D9 among a complete chunk's final bytes stands, else the
// chunk's end: the coded data end there.
size_t codedDataEnd(const uint8_t* d, size_t n)
{
    if (n < 2)
        return n;
    const size_t lowest = n > kTrailerSearch ? n - kTrailerSearch : 0;
    for (size_t i = n - 2;; --i) {
        if (d[i] == 0xFF && d[i + 1] == kEOI)
            return i;
        if (i == lowest)
            return n;
    }
}

// Walks the header segments of a complete chunk from after its SOI up to and
// including SOS, all within `limit` bytes, calling visit(marker, offset,
// bytes) for each; answers the offset of the coded data, or 0 when the
// segments do not lead to a scan within the limit.
template <class Visit>
size_t walkHeaders(const uint8_t* d, size_t limit, Visit visit)
{
    size_t pos = 2;
    while (pos + 4 <= limit && d[pos] == 0xFF) {
        const uint8_t marker = d[pos + 1];
        const size_t bytes = 2 + size_t(readBE16(d + pos + 2));
        if (bytes < 4 || pos + bytes > limit)
            return 0;
        visit(marker, pos, bytes);
        pos += bytes;
        if (marker == kSOS)
            return pos;
    }
    return 0;
}

int samplingTypeOf(uint8_t lumaSampling)
{
    switch (lumaSampling) {
    case 0x11: return 3;
    case 0x12: return 4;
    case 0x21: return 2;
    case 0x22: return 1;
    }
    return 0;
}

// The first chunk, a complete JPEG: its kept header segments go to the end
// of the reserve, its frame fills the record. Answers the coded data's
// offset in the chunk, or 0 when its headers cannot be taken.
size_t takeFirstHeaders(AVJFIFContext& r, const uint8_t* d, size_t n)
{
    std::vector<uint8_t> kept;
    size_t frameHeightAt = 0, intervalAt = 0;
    const size_t dataStart = walkHeaders(d, std::min(n, kHeaderWalkLimit), [&](uint8_t marker, size_t pos,
                                                                                 size_t bytes) {
        if (marker == kAPP0 || marker == kAPP1 || marker == kCOM)
            return;
        const uint8_t* s = d + pos;
        if (marker >= kSOF0 && marker <= kSOF2 && bytes >= 12) {
            r.bits = s[9] * s[4];
            r.samplingType = samplingTypeOf(s[11]);
            r.width = readBE16(s + 7);
            r.chunkLines = readBE16(s + 5);
            if (r.restartInterval == 0)
                r.height = r.chunkLines;
            frameHeightAt = kept.size() + kFrameSizeAt;
        }
        if (marker == kDRI && bytes >= 6)
            intervalAt = kept.size() + 4;
        kept.insert(kept.end(), s, s + bytes);
    });
    // SOI and APP0 must still fit in front.
    if (dataStart == 0 || kept.size() > kAVJFIFReserve - 2 - 18)
        return 0;
    const size_t base = kAVJFIFReserve - kept.size();
    std::memcpy(r.buffer + base, kept.data(), kept.size());
    r.frameHeightPosition = frameHeightAt ? base + frameHeightAt : 0;
    r.intervalPosition = intervalAt ? base + intervalAt : 0;
    r.keptHeaderBytes = kept.size();
    r.headerFlag = true;
    return dataStart;
}

bool multiplyAdd(size_t a, size_t b, size_t c, size_t& out)
{
    size_t product;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &out);
}

int allocate(AVJFIFContext& r, size_t length)
{
    size_t size;
    if (length == 0) {
        size = 6 * kMiB;
    } else {
        const uint64_t units = (uint64_t(std::max(r.height, 0)) + 7) / 8 * ((uint64_t(std::max(r.width, 0)) + 7) / 8);
        if (!multiplyAdd(length, size_t(units / kUnitsPerChunkSize + 1), 2 * kMiB, size))
            return kAVJFIFOutOfMemory;
        size = std::max(size, 4 * kMiB);
    }
    r.buffer = static_cast<uint8_t*>(std::malloc(size));
    if (!r.buffer)
        return kAVJFIFOutOfMemory;
    std::memset(r.buffer, 0, kAVJFIFReserve);
    r.size = size;
    r.start = 0;
    r.length = kAVJFIFReserve;
    return kAVJFIFDone;
}

// Room for `more` bytes after what is collected, in steps of 2 MiB.
int makeRoom(AVJFIFContext& r, size_t more)
{
    size_t needed;
    if (__builtin_add_overflow(r.length, more, &needed))
        return kAVJFIFOutOfMemory;
    if (needed <= r.size)
        return kAVJFIFDone;
    size_t size;
    const size_t steps = (needed - r.size + 2 * kMiB - 1) / (2 * kMiB);
    if (!multiplyAdd(steps, 2 * kMiB, r.size, size))
        return kAVJFIFOutOfMemory;
    auto* grown = static_cast<uint8_t*>(std::realloc(r.buffer, size));
    if (!grown)
        return kAVJFIFOutOfMemory;
    r.buffer = grown;
    r.size = size;
    return kAVJFIFDone;
}

int append(AVJFIFContext& r, const uint8_t* d, size_t n)
{
    const bool first = r.length == kAVJFIFReserve;
    if (startsComplete(d, n)) {
        // A first chunk keeps its headers; later ones lose theirs.
        const size_t dataStart = first ? takeFirstHeaders(r, d, n)
                                       : walkHeaders(d, n, [](uint8_t, size_t, size_t) {});
        if (dataStart == 0)
            return kAVJFIFBadArguments;
        const size_t end = std::max(codedDataEnd(d, n), dataStart);
        d += dataStart;
        n = end - dataStart;
    }
    if (const int room = makeRoom(r, n + 2))
        return room;
    uint8_t* data = r.buffer + r.start;
    if (r.length >= kAVJFIFReserve + 2 && endsWithEOI(data, r.length)) {
        if (r.restartInterval && r.chunkCounter > 0)
            data[r.length - 1] = uint8_t(kRST0 + (r.chunkCounter - 1) % 8);
        else
            r.length -= 2;
    }
    std::memcpy(data + r.length, d, n);
    r.length += n;
    if (!endsWithEOI(data, r.length)) {
        data[r.length++] = 0xFF;
        data[r.length++] = kEOI;
    }
    if (r.restartInterval)
        ++r.chunkCounter;
    return kAVJFIFDone;
}

// Headers written backwards in front of the stream, never before the buffer.
class Front
{
public:
    explicit Front(AVJFIFContext& r) : r(r), head(r.start) {}

    bool put(const uint8_t* bytes, size_t n)
    {
        if (n > head)
            return false;
        head -= n;
        std::memcpy(r.buffer + head, bytes, n);
        return true;
    }
    // Makes the headers part of the stream.
    void close()
    {
        r.length += r.start - head;
        r.start = head;
    }

private:
    AVJFIFContext& r;
    size_t head;
};

bool putAPP0AndSOI(const AVJFIFContext& r, Front& front)
{
    const uint8_t app0[] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x00, 0x01,
                            uint8_t(r.xDensity >> 8), uint8_t(r.xDensity), uint8_t(r.yDensity >> 8),
                            uint8_t(r.yDensity), 0x00, 0x00};
    const uint8_t soi[] = {0xFF, 0xD8};
    return front.put(app0, sizeof app0) && front.put(soi, sizeof soi);
}

bool putDRI(Front& front, int interval)
{
    const uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval)};
    return front.put(dri, sizeof dri);
}

bool putDQT(Front& front, int id, const uint8_t* natural)
{
    uint8_t dqt[5 + 64] = {0xFF, 0xDB, 0x00, 0x43, uint8_t(id)};
    for (int k = 0; k < 64; ++k)
        dqt[5 + k] = natural[ZzToOrg[k]];
    return front.put(dqt, sizeof dqt);
}

// The interval of one chunk's units, when the geometry gives one.
void recomputeInterval(AVJFIFContext& r)
{
    int interval = 0;
    if (AVJFIFGetDRI(r.samplingType, r.bits, r.width, r.chunkLines, &interval) == kAVJFIFDone)
        r.restartInterval = interval;
}

int finishComplete(AVJFIFContext& r)
{
    if (r.frameHeightPosition)
        putBE16(r.buffer + r.frameHeightPosition, r.height);
    // The stream so far: the kept segments, then the data.
    r.start = kAVJFIFReserve - r.keptHeaderBytes;
    r.length -= r.start;
    Front front(r);
    if (r.restartInterval && r.chunkCounter > 1) {
        if (r.intervalPosition) {
            // A chunk that names its interval keeps it; 0 is worked out.
            const int own = readBE16(r.buffer + r.intervalPosition);
            if (own == 0)
                recomputeInterval(r);
            else
                r.restartInterval = own;
            if (r.restartInterval > 65535)
                return kAVJFIFIntervalTooLarge;
            putBE16(r.buffer + r.intervalPosition, r.restartInterval);
        } else {
            recomputeInterval(r);
            if (r.restartInterval > 65535)
                return kAVJFIFIntervalTooLarge;
            if (!putDRI(front, r.restartInterval))
                return kAVJFIFBadArguments;
        }
    }
    if (!putAPP0AndSOI(r, front))
        return kAVJFIFBadArguments;
    front.close();
    return kAVJFIFDone;
}

int finishBare(AVJFIFContext& r)
{
    r.start = kAVJFIFReserve;
    r.length -= kAVJFIFReserve;
    Front front(r);
    if (r.bits == 1) {
        // Bilevel data: a JBIG header (ITU T.82 BIH) instead, no EOI.
        r.length -= 2;
        const uint32_t w = uint32_t(r.width), h = uint32_t(r.height);
        const uint8_t bih[20] = {0x00, 0x00, 0x01, 0x00, uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8),
                                 uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                                 0x00, 0x00, 0x00, 0x80, 0x10, 0x00, 0x00, 0x40};
        front.put(bih, sizeof bih);
        front.close();
        return kAVJFIFDone;
    }
    if (r.bits != 8 && r.bits != 24)
        return kAVJFIFBadArguments;
    const bool colour = r.bits == 24;
    if (!r.luminanceTable || (colour && !r.chrominanceTable))
        return kAVJFIFBadArguments;
    uint8_t frame[sizeof StartOfFrame444];
    size_t frameBytes = sizeof StartOfFrameMonochrome;
    if (colour) {
        static constexpr uint8_t kLumaSampling[5] = {0, 0x22, 0x21, 0x11, 0x12};
        if (r.samplingType < 1 || r.samplingType > 4)
            return kAVJFIFBadArguments;
        std::memcpy(frame, StartOfFrame444, sizeof StartOfFrame444);
        frame[kLumaSamplingAt] = kLumaSampling[r.samplingType];
        frameBytes = sizeof StartOfFrame444;
    } else {
        std::memcpy(frame, StartOfFrameMonochrome, sizeof StartOfFrameMonochrome);
    }
    putBE16(frame + kFrameSizeAt, r.height);
    putBE16(frame + kFrameSizeAt + 2, r.width);

    bool fits = colour ? front.put(StartOfScanYUV, sizeof StartOfScanYUV)
                       : front.put(StartOfScanMonochrome, sizeof StartOfScanMonochrome);
    if (r.restartInterval) {
        recomputeInterval(r);
        if (r.restartInterval > 65535)
            return kAVJFIFIntervalTooLarge;
        fits = fits && putDRI(front, r.restartInterval);
    }
    fits = fits && front.put(HuffmanStuff.data(), colour ? kHuffmanStuffBytes : kHuffmanLuminanceBytes);
    fits = fits && front.put(frame, frameBytes) && putDQT(front, 0, r.luminanceTable);
    if (colour)
        fits = fits && putDQT(front, 1, r.chrominanceTable);
    if (!fits || !putAPP0AndSOI(r, front))
        return kAVJFIFBadArguments;
    front.close();
    return kAVJFIFDone;
}

int finish(AVJFIFContext& r)
{
    if (r.length <= kAVJFIFReserve)
        return kAVJFIFNothingCollected;
    // Frame sizes are 16 bits.
    if (r.width < 0 || r.width > 65535 || r.height < 0 || r.height > 65535)
        return kAVJFIFBadArguments;
    return r.headerFlag ? finishComplete(r) : finishBare(r);
}

}  // namespace

int AVJFIFWrite(AVJFIFContext* record, const uint8_t* data, size_t length, int final)
{
    if (!record || final < 0 || record->restartInterval < 0)
        return kAVJFIFBadArguments;
    if (record->restartInterval > 65535)
        return kAVJFIFIntervalTooLarge;
    AVJFIFContext& r = *record;
    if (!data)
        length = 0;
    if (!r.buffer)
        if (const int allocated = allocate(r, length))
            return allocated;
    if (length > 0)
        if (const int appended = append(r, data, length))
            return appended;
    return final ? finish(r) : kAVJFIFDone;
}

int AVJFIFGetDRI(int samplingType, int bits, int width, int chunkLines, int* interval)
{
    if (bits == 1) {
        if (interval)
            *interval = 0;
        return kAVJFIFBilevel;
    }
    if (bits != 8 && bits != 24) {
        if (interval)
            *interval = 0;
        return kAVJFIFBadArguments;
    }
    if (width <= 0 || chunkLines <= 0 || chunkLines % 16 != 0 || !interval)
        return kAVJFIFBadArguments;
    const int64_t w8 = (int64_t(width) + 7) / 8, w16 = (int64_t(width) + 15) / 16;
    const int64_t h8 = (int64_t(chunkLines) + 7) / 8, h16 = (int64_t(chunkLines) + 15) / 16;
    int64_t units;
    if (bits == 8 || samplingType == 3)
        units = w8 * h8;
    else if (samplingType == 2)
        units = w16 * h8;
    else if (samplingType == 4)
        units = w8 * h16;
    else if (samplingType == 1)
        units = w16 * h16;
    else
        return kAVJFIFBadArguments;
    if (units > 65535)
        return kAVJFIFIntervalTooLarge;
    *interval = int(units);
    return kAVJFIFDone;
}

void AVJFIFFree(AVJFIFContext* record)
{
    if (!record)
        return;
    std::free(record->buffer);
    *record = AVJFIFContext{};
}
