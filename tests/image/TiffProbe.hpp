// A minimal TIFF structure reader for the tests: the IFD chain and the values
// of each entry, so tests can check what our writer laid out and pull the
// strips out of files that libtiff's tools wrote. Throws on damage.

#ifndef ONDREL_TESTS_IMAGE_TIFF_PROBE_HPP
#define ONDREL_TESTS_IMAGE_TIFF_PROBE_HPP

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TiffEntry {
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t valueField = 0;       // the raw 4-byte value field, in the file's order
    std::vector<uint64_t> values;  // RATIONAL values as numerator, denominator pairs
};

struct TiffPage {
    uint32_t offset = 0;     // of the IFD
    uint32_t nextField = 0;  // offset of its next-IFD field
    std::map<uint16_t, TiffEntry> entries;

    bool has(uint16_t tag) const { return entries.count(tag) != 0; }
    // The first value of a tag, or `fallback` when it is absent.
    uint64_t value(uint16_t tag, uint64_t fallback = 0) const;
};

struct TiffProbe {
    bool bigEndian = false;
    uint32_t firstIFD = 0;
    std::vector<TiffPage> pages;
};

TiffProbe probeTiff(const std::string& bytes);

// The page's strips, concatenated in order.
std::string tiffStrips(const std::string& bytes, const TiffPage& page);

// The strips one by one.
std::vector<std::string> tiffStripList(const std::string& bytes, const TiffPage& page);

#endif
