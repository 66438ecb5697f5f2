// Re-blocking and the two general sinks: chunks of a fixed size, a memory
// block, a file.

#include "scanners/filters/Filter.hpp"

#include "scanners/filters/FilterSupport.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Cuts a byte stream into pieces of a fixed size, or ends a chain by storing it in memory or in a
// file. The chunker keeps a partial piece between writes and passes on full ones; the two sinks
// have no next filter and consume what they get. Block and file belong to the caller, so
// finalizing a sink frees only the filter itself.
struct chunker_filter : filter {
    int chunkSize = 0;
    bool passShort = false;
    bool alwaysBuffer = false;
    int held = 0;
    std::unique_ptr<uint8_t[]> chunk;  // taken on first use
};

// Passes data straight through while nothing is held and copies only the remainders. With chunk
// size 4 and both flags off, a write of 10 bytes passes on 4 and 4 and holds 2; a following write
// of 3 completes that chunk and holds 1. `alwaysBuffer` rules out the direct path, so `passShort`
// then has no effect.
void filter_chunker_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<chunker_filter*>(self);
    while (length > 0) {
        // At least 1, since a full chunk is emptied at once and init keeps the size above 0;
        // otherwise the loop would not end.
        const int piece = std::min(length, f->chunkSize - f->held);
        if (!f->alwaysBuffer && f->held == 0 && (piece == f->chunkSize || f->passShort)) {
            f->next->write(f->next, data, piece);
        } else {
            if (!f->chunk) {
                f->chunk = newBytes(f->chunkSize);
                if (!f->chunk) {
                    std::fprintf(stderr, "filter_chunker_write: buffer alloc failed\n");
                    // The rest of this write is lost, but the next one tries the allocation again.
                    return;
                }
            }
            std::memcpy(f->chunk.get() + f->held, data, size_t(piece));
            f->held += piece;
            if (f->held == f->chunkSize) {
                f->next->write(f->next, f->chunk.get(), f->chunkSize);
                f->held = 0;
            }
        }
        data += piece;
        length -= piece;
    }
}

struct sink_memory_filter : filter {
    uint8_t* block = nullptr;
    int lineLength = 0;
    int stored = 0;
    int capacity = 0;
};

void filter_sink_memory_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<sink_memory_filter*>(self);
    // A write is stored whole or not at all. With 8 of 10 bytes used, 3 more are refused, yet a
    // later write of 2 still fits. The sum is taken in 64 bits so it cannot wrap.
    if (length < 0 || int64_t(f->stored) + length > f->capacity) {
        std::fprintf(stderr, "filter_sink_memory_write: out of space\n");
        return;
    }
    std::memcpy(f->block + f->stored, data, size_t(length));
    f->stored += length;
}

void filter_sink_memory_finalize(filter* self, int)
{
    auto* f = static_cast<sink_memory_filter*>(self);
    if (f->stored < f->capacity)
        std::fprintf(stderr, "filter_sink_memory_finalize: not fully filled: %d of %d\n", f->stored, f->capacity);
    delete f;
}

struct sink_fp_filter : filter {
    FILE* file = nullptr;
    int lineLength = 0;
    int warnings = 0;
    int* ended = nullptr;
};

// With a line length of 0 the data goes out as it comes. Otherwise each write makes exactly one
// line: at length 8, 5 bytes gain 3 zeros and 10 bytes lose their last 2. Only short lines are
// reported, and only the first of them.
void filter_sink_fp_write(filter* self, uint8_t* data, int length)
{
    auto* f = static_cast<sink_fp_filter*>(self);
    length = std::max(length, 0);
    if (f->lineLength == 0) {
        std::fwrite(data, 1, size_t(length), f->file);
        return;
    }
    const int given = std::min(length, f->lineLength);
    std::fwrite(data, 1, size_t(given), f->file);
    if (given < f->lineLength) {
        if (f->warnings++ == 0)
            std::fprintf(stderr, "Warning: filter_sink_fp_write: less bytes supplied than configured\n");
        for (int i = given; i < f->lineLength; ++i)
            std::fputc(0, f->file);
    }
}

void filter_sink_fp_finalize(filter* self, int status)
{
    auto* f = static_cast<sink_fp_filter*>(self);
    // Written only here, so the caller's int must outlive the filter.
    if (f->ended)
        *f->ended = status;
    delete f;  // the file is its owner's to close
}

}  // namespace

filter* filter_chunker_init(filter* next, int chunkSize, bool alwaysBuffer, bool passShort)
{
    auto* f = newFilter<chunker_filter>(next, filter_chunker_write);
    if (f) {
        f->chunkSize = std::max(chunkSize, 1);
        f->alwaysBuffer = alwaysBuffer;
        f->passShort = passShort;
    }
    return f;
}

filter* filter_sink_memory_init(uint8_t* block, int lineLength, int capacity)
{
    auto* f = newFilter<sink_memory_filter>(nullptr, filter_sink_memory_write, filter_sink_memory_finalize);
    if (f) {
        f->block = block;
        f->lineLength = lineLength;
        f->capacity = std::max(capacity, 0);
    }
    return f;
}

filter* filter_sink_fp_init(FILE* file, int lineLength, int* ended)
{
    auto* f = newFilter<sink_fp_filter>(nullptr, filter_sink_fp_write, filter_sink_fp_finalize);
    if (f) {
        f->file = file;
        f->lineLength = std::max(lineLength, 0);
        f->ended = ended;
    }
    return f;
}
