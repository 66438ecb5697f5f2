// A JPEG stream decoded on a worker thread while its bytes arrive.
//
// The owner appends what it is given to `arriving`; the worker moves those
// bytes to the end of its own `taken` when the decoder asks for more, so
// the decoder reads one contiguous buffer that only its thread touches.
// Every wait ends: the worker's when bytes come, the owner ends the stream
// or the stream is destroyed; the owner's only after the end, when the
// worker needs nothing more from it.

#include "scanners/filters/EzjStream.hpp"

#include <new>
#include <system_error>

std::unique_ptr<EzjStream> EzjStream::begin()
{
    std::unique_ptr<EzjStream> stream(new (std::nothrow) EzjStream());
    if (!stream)
        return nullptr;
    stream->context = ezjInit();
    if (!stream->context)
        return nullptr;
    try {
        stream->worker = std::thread(&EzjStream::decode, stream.get());
    } catch (const std::system_error&) {
        stream->onOwnersThread = true;
    }
    return stream;
}

EzjStream::~EzjStream()
{
    {
        std::lock_guard guard(lock);
        stopped = true;
    }
    bytesCame.notify_all();
    if (worker.joinable())
        worker.join();
    ezjDone(context);
}

bool EzjStream::add(const uint8_t* data, size_t size)
{
    {
        std::lock_guard guard(lock);
        if (outOfMemory)
            return false;
        try {
            arriving.insert(arriving.end(), data, data + size);
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(arriving);
            outOfMemory = stopped = true;
        }
    }
    bytesCame.notify_all();
    return !outOfMemory;
}

void EzjStream::end()
{
    {
        std::lock_guard guard(lock);
        ended = true;
    }
    bytesCame.notify_all();
    if (onOwnersThread)
        decode();
}

EzjStream::Progress EzjStream::progress(int rows, bool wait)
{
    std::unique_lock guard(lock);
    if (wait)
        rowsCame.wait(guard, [&] { return made.done || made.rows > rows; });
    return made;
}

void EzjStream::decode()
{
    // A thread's entry: nothing may escape it. Only memory can run out in
    // a decode, and the decoder reports that itself.
    int result = kEzjOutOfMemory;
    try {
        result = ezjDecodeFed(context, *this);
    } catch (...) {
    }
    std::lock_guard guard(lock);
    made.done = true;
    made.result = outOfMemory ? kEzjOutOfMemory : result;
    if (made.result == kEzjDecoded || made.result == kEzjTruncated) {
        made.width = ezjGetWidth(context);
        made.height = made.rows = ezjGetHeight(context);
        made.colour = ezjIsColor(context);
        made.image = ezjGetImage(context);
    }
    rowsCame.notify_all();
}

bool EzjStream::more(const uint8_t*& position, size_t& left)
{
    std::vector<uint8_t> next;
    {
        std::unique_lock guard(lock);
        bytesCame.wait(guard, [this] { return !arriving.empty() || ended || stopped; });
        if (stopped || arriving.empty())
            return false;
        next.swap(arriving);
    }
    const size_t offset = taken.size() - left;  // the decoder's position in `taken`
    try {
        taken.insert(taken.end(), next.begin(), next.end());
    } catch (const std::bad_alloc&) {
        std::lock_guard guard(lock);
        outOfMemory = stopped = true;
        return false;
    }
    position = taken.data() + offset;
    left = taken.size() - offset;
    return true;
}

bool EzjStream::rowsMade(const ezjContext* decoded, int rows)
{
    std::lock_guard guard(lock);
    if (rows > made.rows) {
        made.rows = rows;
        made.width = ezjGetWidth(decoded);
        made.height = ezjGetHeight(decoded);
        made.colour = ezjIsColor(decoded);
        made.image = ezjGetImage(decoded);
        rowsCame.notify_all();
    }
    return !stopped;
}
