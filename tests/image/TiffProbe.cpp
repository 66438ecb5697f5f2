// A minimal TIFF structure reader for the tests.

#include "TiffProbe.hpp"

#include <set>
#include <stdexcept>

namespace {

// Reads unsigned numbers from the file in its own byte order, with a bounds check on each read. It
// keeps a reference to the data, so the string must outlive it.
class Bytes
{
public:
    Bytes(const std::string& data, bool bigEndian) : data(data), bigEndian(bigEndian) {}

    uint64_t number(uint64_t at, int size) const
    {
        if (at + size > data.size())
            throw std::runtime_error("probe: read past the end of the file");
        uint64_t v = 0;
        // i runs from the most significant byte down. For the little-endian bytes 2A 00, i = 0
        // takes the second byte shifted by 8 and i = 1 takes 2A, which gives 42.
        for (int i = 0; i < size; ++i)
            v |= uint64_t(uint8_t(data[at + (bigEndian ? i : size - 1 - i)])) << (8 * (size - 1 - i));
        return v;
    }

private:
    const std::string& data;
    bool bigEndian;
};

// Bytes per value by TIFF field type. Types not listed count as one byte.
int typeSize(int type)
{
    switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
    }
}

}  // namespace

// The fallback also serves entries that are present but hold no values, as text and undefined-type
// entries do here.
uint64_t TiffPage::value(uint16_t tag, uint64_t fallback) const
{
    const auto it = entries.find(tag);
    return it == entries.end() || it->second.values.empty() ? fallback : it->second.values[0];
}

TiffProbe probeTiff(const std::string& data)
{
    if (data.size() < 8 || data[0] != data[1] || (data[0] != 'I' && data[0] != 'M'))
        throw std::runtime_error("probe: no TIFF header");
    TiffProbe probe;
    probe.bigEndian = data[0] == 'M';
    const Bytes b(data, probe.bigEndian);
    if (b.number(2, 2) != 42)
        throw std::runtime_error("probe: bad magic number");
    probe.firstIFD = uint32_t(b.number(4, 4));
    std::set<uint64_t> seen;
    for (uint64_t at = probe.firstIFD; at != 0;) {
        // An offset met twice would make the walk endless, so it throws.
        if (!seen.insert(at).second)
            throw std::runtime_error("probe: IFD chain loops");
        TiffPage page;
        page.offset = uint32_t(at);
        const uint64_t n = b.number(at, 2);
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t e = at + 2 + 12 * i;
            TiffEntry entry;
            const auto tag = uint16_t(b.number(e, 2));
            entry.type = uint16_t(b.number(e + 2, 2));
            entry.count = uint32_t(b.number(e + 4, 4));
            entry.valueField = uint32_t(b.number(e + 8, 4));
            const int size = typeSize(entry.type);
            // Values of up to 4 bytes sit in the entry itself, larger ones at the offset it holds:
            // two SHORTs are inline, three are not. The product is taken in 64 bits so that a huge
            // count cannot wrap to a small one.
            const uint64_t where = uint64_t(size) * entry.count <= 4 ? e + 8 : entry.valueField;
            for (uint32_t k = 0; k < entry.count && entry.type != 2 && entry.type != 7; ++k) {
                // A RATIONAL adds two numbers, so `values` is then twice as long as `count`.
                if (entry.type == 5 || entry.type == 10) {
                    entry.values.push_back(b.number(where + 8 * k, 4));
                    entry.values.push_back(b.number(where + 8 * k + 4, 4));
                } else {
                    entry.values.push_back(b.number(where + uint64_t(size) * k, size));
                }
            }
            page.entries[tag] = entry;
        }
        // The next-IFD field follows the 2-byte entry count and 12 bytes per entry.
        page.nextField = uint32_t(at + 2 + 12 * n);
        at = b.number(page.nextField, 4);
        probe.pages.push_back(page);
    }
    return probe;
}

std::vector<std::string> tiffStripList(const std::string& data, const TiffPage& page)
{
    // Tags 273 and 279 are the strip offsets and byte counts. A page without them, such as a tiled
    // one, makes at() throw.
    const auto& offsets = page.entries.at(273).values;
    const auto& counts = page.entries.at(279).values;
    if (offsets.size() != counts.size())
        throw std::runtime_error("probe: strip lists differ in length");
    std::vector<std::string> strips;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Checked first because substr would silently shorten a strip that runs past the end.
        if (offsets[i] + counts[i] > data.size())
            throw std::runtime_error("probe: strip past the end of the file");
        strips.push_back(data.substr(offsets[i], counts[i]));
    }
    return strips;
}

std::string tiffStrips(const std::string& data, const TiffPage& page)
{
    std::string all;
    for (const auto& s : tiffStripList(data, page))
        all += s;
    return all;
}
