// Test support for the colour suite: ICC profiles built byte by byte, the
// profiles Debian ships, images of every pixel format, the transicc judge and
// a capture of the trace on standard error.

#ifndef ONDREL_TESTS_COLOUR_COLOUR_TEST_SUPPORT_HPP
#define ONDREL_TESTS_COLOUR_COLOUR_TEST_SUPPORT_HPP

#include "image/Image.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace icctest {

// Big-endian encodings of the profile format.
std::string be16(unsigned v);
std::string be32(uint32_t v);
std::string s15Fixed16(double v);

struct Tag {
    std::string signature;
    std::string data;
};

// A whole profile: 128-byte header ("acsp", the data colour space, the
// connection space and the version), the tag table and the tag data, each
// tag 4-byte aligned. Offsets in the table are the real ones.
std::string profile(const std::string& pcs, const std::vector<Tag>& tags, const std::string& space = "RGB ",
                    uint32_t version = 0x02100000);

std::string xyzTag(double x, double y, double z);
std::string xyzTagD50();  // 63190, 65536, 54061: the connection space's white
std::string curv(const std::vector<uint16_t>& entries);
std::string gammaCurv(uint16_t u8Fixed8);
// entries[i] = round(65535 * (i / (n - 1))^gamma)
std::vector<uint16_t> powerCurve(int n, double gamma);

// An "mft2" table; `input` and `output` hold one table per channel, `grid`
// g^3 points of `outputs` values each (first input slowest).
struct Mft2 {
    int inputs = 3;
    int outputs = 3;
    int gridPoints = 0;
    std::vector<uint16_t> input[3];
    std::vector<uint16_t> grid;
    std::vector<uint16_t> output[3];
};
std::string mft2(const Mft2& table);

// The elements of an "mAB " table as bytes (empty: absent). Curve sets are
// three curve elements, each padded to 4 bytes.
struct MAB {
    int inputs = 3;
    int outputs = 3;
    std::string bCurves, matrix, mCurves, grid, aCurves;
};
std::string mAB(const MAB& table);
std::string curveSet(const std::string& c0, const std::string& c1, const std::string& c2);
std::string matrixElement(const std::array<double, 12>& numbers);
// A grid element with the 16 grid-point bytes given and `precision` bytes
// per sample (1 or 2).
std::string gridElement(const std::array<uint8_t, 16>& points, int precision, const std::vector<uint16_t>& samples);

// Samples a function of the grid coordinates (each 0..1) into g^3 points of
// three 16-bit values.
std::vector<uint16_t> sampleGrid(int g, const std::function<std::array<uint16_t, 3>(double, double, double)>& f);

// The synthetic device profiles of the suite: an RGB device whose table
// gives XYZ ("mft2", version 2), the same device giving Lab ("mft2",
// identity output tables, as Lab tables' output curves are not applied), and
// an "mAB " (version 4) table using A curves, grid, M curves, matrix and B
// curves, with 16-bit or 8-bit grid samples.
std::string xyzMft2Profile();
std::string labMft2Profile();
std::string mabProfile(int gridPrecision);

// A profile of libgs-common ("a98", "srgb", "default_cmyk", ...).
std::string shippedProfilePath(const std::string& name);
std::string shippedProfile(const std::string& name);

// An image of the given layout filled from samples on the format's scale
// (one vector per pixel), rows `stride` bytes apart (0: packed).
Image makeImage(int w, int h, int spp, int bps, const std::vector<std::vector<int>>& pixels, unsigned stride = 0);
// The samples of pixel (x, y) on the format's scale.
std::vector<int> pixelAt(const Image& image, int x, int y);

// The 17 levels 0, 16, 32, ..., 255 of each channel of the test lattice, and
// its 17^3 colours, blue varying fastest.
std::vector<int> latticeLevels();
std::vector<std::array<int, 3>> latticeColours();

// transicc's unrounded output for 8-bit RGB colours converted from the
// profile file to sRGB, relative colorimetric, no precalculation.
std::vector<std::array<double, 3>> transiccToSRGB(const std::string& profilePath,
                                                  const std::vector<std::array<int, 3>>& colours);

// A seekable input stream over the first `length` bytes of a string,
// without copying them.
class PrefixStream : public std::istream
{
public:
    PrefixStream(const std::string& bytes, size_t length);

private:
    struct Buffer : std::streambuf {
        Buffer(const char* begin, size_t length);
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    };
    Buffer buffer;
};

// Collects what is written to std::cerr while it lives (std::cout is not
// flushed before each write meanwhile).
class TraceCapture
{
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf* previous;
    std::ostream* tied;
};

}  // namespace icctest

#endif
