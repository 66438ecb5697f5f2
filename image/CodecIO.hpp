// Byte-level helpers the codecs share: exact reads, how much a stream still
// holds, and fixed-width integers in either byte order.
//
// Readers check every size a file states against what the stream can still
// deliver before they allocate for it, so a hostile header cannot make them
// reserve memory that the file could never fill.

#ifndef ONDREL_IMAGE_CODEC_IO_HPP
#define ONDREL_IMAGE_CODEC_IO_HPP

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

// Reads exactly n bytes; false (the stream failed) when fewer are there.
bool readExact(std::istream& in, void* buffer, size_t n);

// Appends n bytes from the stream in pieces, so the string grows only with
// data that is really there; false when the stream ends first (what was read
// stays appended).
bool readAppend(std::istream& in, size_t n, std::string& out);

// Bytes from the current position to the end of the stream, or -1 when the
// stream cannot seek. The position and state are kept.
int64_t bytesLeft(std::istream& in);

inline uint16_t loadLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t loadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t loadBE16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t loadBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void storeLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
inline void storeLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline void storeBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// A seekable input stream over bytes held elsewhere, which must outlive it:
// codecs that keep their encoded data decode from it without copying it.
class MemoryInput : public std::istream
{
public:
    explicit MemoryInput(const std::string& bytes);

private:
    class Buffer : public std::streambuf
    {
    public:
        explicit Buffer(const std::string& bytes);

    protected:
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    };
    Buffer buffer;
};

// Exchanges the two bytes of `count` 16-bit words in place: big-endian file
// samples to the machine's order and back (a no-op on big-endian machines).
void swapSamples16(uint8_t* words, size_t count);

#endif
