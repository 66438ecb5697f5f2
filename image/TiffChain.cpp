// TIFF header check, IFD chain walk and field type sizes, shared by the
// reader and the writer.
//
// Every offset is checked against the stream's size before the stream moves
// there, and every IFD is remembered, so a damaged or hostile file ends the
// walk with a diagnostic instead of a loop or a read outside the file.

#include "image/TIFFCodec.hpp"

#include <cstdint>
#include <iostream>
#include <unordered_set>

namespace {

constexpr uint64_t kHeaderSize = 8;
constexpr uint64_t kEntrySize = 12;

bool readNumber(std::istream& in, bool bigEndian, int bytes, uint32_t& value)
{
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), bytes))
        return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(b[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return true;
}

bool refuse(std::istream& in, const char* why)
{
    std::cerr << "tiff: " << why << std::endl;
    in.clear();
    in.seekg(0);
    return false;
}

}  // namespace

int tiffTypeSize(int type)
{
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
    }
}

bool walkTiffChain(std::istream& in, TiffChain& chain)
{
    in.clear();
    if (!in.seekg(0, std::ios::end))
        return refuse(in, "cannot walk a stream that cannot seek");
    const std::streamoff size = in.tellg();
    in.seekg(0);
    char order[2];
    uint32_t magic = 0, offset = 0;
    if (size < std::streamoff(kHeaderSize) || !in.read(order, 2) || order[0] != order[1] ||
        (order[0] != 'I' && order[0] != 'M'))
        return refuse(in, "no TIFF header");
    chain.bigEndian = order[0] == 'M';
    if (!readNumber(in, chain.bigEndian, 2, magic) || magic != 42 || !readNumber(in, chain.bigEndian, 4, offset))
        return refuse(in, "no TIFF header");

    chain.pages = 0;
    chain.lastNextField = 4;
    std::unordered_set<uint32_t> visited;
    while (offset != 0) {
        if (offset < kHeaderSize || uint64_t(offset) + 2 > uint64_t(size))
            return refuse(in, "IFD offset outside the file");
        if (!visited.insert(offset).second)
            return refuse(in, "IFD chain loops");
        if (++chain.pages > kMaxTiffPages)
            return refuse(in, "IFD chain longer than 1048576 pages");
        uint32_t entries = 0;
        in.seekg(offset);
        if (!readNumber(in, chain.bigEndian, 2, entries))
            return refuse(in, "IFD cut off");
        const uint64_t field = uint64_t(offset) + 2 + kEntrySize * entries;
        if (field + 4 > uint64_t(size))
            return refuse(in, "IFD cut off");
        in.seekg(std::streamoff(field));
        if (!readNumber(in, chain.bigEndian, 4, offset))
            return refuse(in, "IFD cut off");
        chain.lastNextField = field;
    }
    in.seekg(std::streamoff(chain.lastNextField + 4));
    return true;
}
