// Byte-level helpers the codecs share.

#include "image/CodecIO.hpp"

#include <algorithm>
#include <bit>
#include <istream>
#include <utility>

namespace {

// Large enough to keep stream calls few, small enough that a short file never
// makes us reserve much beyond what it holds.
constexpr size_t kReadPiece = 1 << 16;

}  // namespace

bool readExact(std::istream& in, void* buffer, size_t n)
{
    // The byte count decides, not the stream's state, so a short read returns false even though
    // part of `buffer` has been written.
    in.read(static_cast<char*>(buffer), std::streamsize(n));
    return size_t(in.gcount()) == n;
}

bool readAppend(std::istream& in, size_t n, std::string& out)
{
    // A request for 70000 bytes takes a piece of 65536 and then one of 4464. Zero bytes succeed
    // without touching the stream.
    while (n > 0) {
        const size_t piece = std::min(n, kReadPiece);
        const size_t at = out.size();
        out.resize(at + piece);
        in.read(out.data() + at, std::streamsize(piece));
        const size_t got = size_t(in.gcount());
        // Cuts off the zero bytes that `resize` added beyond what a short read delivered.
        out.resize(at + got);
        if (got != piece)
            return false;
        n -= piece;
    }
    return true;
}

int64_t bytesLeft(std::istream& in)
{
    if (!in)
        return -1;
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1))
        return -1;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (end == std::streampos(-1) || !in) {
        // A failed seek leaves the fail bit set, which would make the caller's next read fail too,
        // so it is cleared before going back.
        in.clear();
        in.seekg(here);
        return -1;
    }
    return int64_t(end - here);
}

MemoryInput::Buffer::Buffer(const std::string& bytes)
{
    // Only read: the get area never writes through its pointers.
    char* first = const_cast<char*>(bytes.data());
    setg(first, first, first + bytes.size());
}

// `tellg` and `seekg` end up here or in `seekpos`. The base class versions only report failure,
// which would make `bytesLeft` return -1 for memory streams.
std::streambuf::pos_type MemoryInput::Buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                     std::ios_base::openmode which)
{
    const off_type size = egptr() - eback();
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : size;
    // Comparing against the room on either side avoids a sum that could overflow. With 10 bytes
    // and the position at 4, offsets from -4 to 6 pass; 6 lands on the end, which is a valid
    // position.
    if (!(which & std::ios_base::in) || off < -base || off > size - base)
        return pos_type(off_type(-1));
    setg(eback(), eback() + base + off, egptr());
    return pos_type(base + off);
}

std::streambuf::pos_type MemoryInput::Buffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

MemoryInput::MemoryInput(const std::string& bytes) : std::istream(nullptr), buffer(bytes)
{
    // The base class is constructed before `buffer` exists, so it starts with a null buffer and
    // its bad bit set. Attaching the real one here also clears that state.
    rdbuf(&buffer);
}

void swapSamples16(uint8_t* words, size_t count)
{
    // Swapping single bytes lets `words` lie at any alignment.
    if constexpr (std::endian::native == std::endian::little)
        for (size_t i = 0; i < count; ++i)
            std::swap(words[2 * i], words[2 * i + 1]);
}
