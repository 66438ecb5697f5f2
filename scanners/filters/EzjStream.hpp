// A JPEG stream decoded on a worker thread while its bytes arrive, so that
// a page's decoding overlaps its transfer and little of it is left when the
// last byte comes.
//
// One thread owns a stream: it gives the bytes (add), says when there are
// no more (end), and takes the rows the worker has made (progress), which
// are final: the owner may hand them on and change them in place while the
// worker makes the next ones. The worker waits for bytes only while the
// owner may still give some, and never decodes past those given, so the
// image and the result are those of ezjDecode on all the bytes at once.
// Destroying a stream stops its worker at the next row of units and joins
// it; nothing of the decode outlives the stream.
//
// When no thread can be had, the stream decodes on the owner's thread when
// it ends.

#ifndef ONDREL_SCANNERS_FILTERS_EZJ_STREAM_HPP
#define ONDREL_SCANNERS_FILTERS_EZJ_STREAM_HPP

#include "scanners/filters/Ezj.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class EzjStream final : private ezjFeed
{
public:
    // Null when memory runs out.
    static std::unique_ptr<EzjStream> begin();
    ~EzjStream();

    // The next bytes of the stream; false when memory runs out (the decode
    // is then stopped and its result is kEzjOutOfMemory).
    bool add(const uint8_t* data, size_t size);
    // No more bytes come: the decode finishes with those given.
    void end();

    // What the worker has made.
    struct Progress {
        int rows = 0;          // the image's first rows, made and final
        bool done = false;     // the decode has ended
        int result = -1;       // when done: ezjDecode's result
        // Known once rows are made: the frame's size, and its height cut to
        // the rows decoded when the decode ends with kEzjTruncated.
        int width = 0;
        int height = 0;
        bool colour = false;
        uint8_t* image = nullptr;  // rows packed (ezjGetImage)
    };
    // The progress now; with `wait`, first waits until more than `rows`
    // rows are made or the decode has ended. Wait only after end(): the
    // worker then needs nothing more from the owner.
    Progress progress(int rows, bool wait);

private:
    EzjStream() = default;
    void decode();
    bool more(const uint8_t*& position, size_t& left) override;
    bool rowsMade(const ezjContext* context, int rows) override;

    ezjContext* context = nullptr;
    std::thread worker;
    bool onOwnersThread = false;  // no worker could be started
    std::vector<uint8_t> taken;   // the worker's bytes, contiguous

    std::mutex lock;
    std::condition_variable bytesCame;  // the worker waits: bytes, the end or a stop
    std::condition_variable rowsCame;   // the owner waits: rows or the decode's end
    // Under the lock.
    std::vector<uint8_t> arriving;  // given, not yet taken
    bool ended = false;
    bool stopped = false;
    bool outOfMemory = false;
    Progress made;
};

#endif
