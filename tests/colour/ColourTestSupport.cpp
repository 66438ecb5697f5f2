// Test support for the colour suite.

#include "ColourTestSupport.hpp"

#include "TestSupport.hpp"

#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace icctest {

namespace {

// Builds ICC profiles as byte strings, fills and reads back test images, runs transicc as the
// reference and captures std::cerr. The byte builders nest: be16 and be32 carry the numbers,
// curves and grids are made from them, mft2 and mAB pack those into the data of one tag, and
// profile() sets the tags behind a header and an offset table. The synthetic profiles pass sampled
// functions of the device colour through that chain. makeImage and pixelAt share one bit layout,
// so samples come out as they went in.
constexpr double kD50[3] = {0.9642, 1.0, 0.8249};

std::string padded4(std::string bytes)
{
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

uint16_t encode(double v, double scale)
{
    // The clamp is done on the double, before the cast, since casting a value outside the range of
    // uint16_t is undefined. encode(100, 652.8) gives 65280.
    const double e = std::round(v * scale);
    return uint16_t(e < 0 ? 0 : (e > 65535 ? 65535 : e));
}

// The device behind the synthetic profiles: linear r, g, b (each 0..1) to
// XYZ (D50) through a wide-gamut primary matrix plus a small term that no
// matrix could give, so the grid is more than a matrix in disguise.
std::array<double, 3> deviceXYZ(double r, double g, double b)
{
    const double mix = 0.03 * r * g * b;
    return {0.6097 * r + 0.2053 * g + 0.1492 * b + mix, 0.3111 * r + 0.6257 * g + 0.0632 * b + mix,
            0.0195 * r + 0.0609 * g + 0.7446 * b + mix};
}

double labF(double t)
{
    // The cube root and the straight line meet at 216/24389, where both give 6/29. The line gives
    // 16/116 at 0, so black comes out as L = 116 * 16/116 - 16 = 0.
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
}

// The device's input curves: a different power for each channel.
const double kInputGamma[3] = {2.0, 2.2, 1.8};

}  // namespace

std::string be16(unsigned v)
{
    return {char(v >> 8 & 0xFF), char(v & 0xFF)};
}

std::string be32(uint32_t v)
{
    return be16(v >> 16) + be16(v & 0xFFFF);
}

std::string s15Fixed16(double v)
{
    // The signed step keeps negative numbers in two's complement: -0.25 becomes -16384, written as
    // FF FF C0 00. 0.9642 gives 63190, the number xyzTagD50 writes.
    return be32(uint32_t(int32_t(std::lround(v * 65536))));
}

std::string profile(const std::string& pcs, const std::vector<Tag>& tags, const std::string& space, uint32_t version)
{
    std::string table = be32(uint32_t(tags.size()));
    std::string data;
    const size_t dataStart = 128 + 4 + 12 * tags.size();
    for (const Tag& t : tags) {
        // The offset is taken before the tag's bytes are appended. The size is the unpadded one: a
        // 14-byte curve is listed as 14 but moves the next tag on by 16. A signature must have
        // four characters, or later records shift.
        table += t.signature + be32(uint32_t(dataStart + data.size())) + be32(uint32_t(t.data.size()));
        data += padded4(t.data);
    }
    std::string header(128, '\0');
    const std::string total = be32(uint32_t(128 + table.size() + data.size()));
    // Each replace must put in as many bytes as it takes out, or the later fields move; space and
    // pcs therefore need exactly four characters.
    header.replace(0, 4, total);
    header.replace(4, 4, "test");
    header.replace(8, 4, be32(version));
    header.replace(12, 4, "scnr");
    header.replace(16, 4, space);
    header.replace(20, 4, pcs);
    header.replace(36, 4, "acsp");
    header.replace(68, 12, s15Fixed16(kD50[0]) + s15Fixed16(kD50[1]) + s15Fixed16(kD50[2]));
    return header + table + data;
}

std::string xyzTag(double x, double y, double z)
{
    return "XYZ " + be32(0) + s15Fixed16(x) + s15Fixed16(y) + s15Fixed16(z);
}

std::string xyzTagD50()
{
    return "XYZ " + be32(0) + be32(63190) + be32(65536) + be32(54061);
}

std::string curv(const std::vector<uint16_t>& entries)
{
    std::string bytes = "curv" + be32(0) + be32(uint32_t(entries.size()));
    for (uint16_t e : entries)
        bytes += be16(e);
    return bytes;
}

std::string gammaCurv(uint16_t u8Fixed8)
{
    return "curv" + be32(0) + be32(1) + be16(u8Fixed8);
}

std::vector<uint16_t> powerCurve(int n, double gamma)
{
    // n must be at least 2, as positions are divided by n - 1, which puts the last entry at
    // exactly 65535.
    std::vector<uint16_t> entries(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        entries[size_t(i)] = encode(std::pow(double(i) / (n - 1), gamma), 65535);
    return entries;
}

std::string mft2(const Mft2& t)
{
    std::string bytes = "mft2" + be32(0);
    // inputs and outputs set just these bytes: the loops below write three channels whatever they
    // say, so a table with another count suits only readers that stop at it. One byte limits the
    // grid to 255 points a side.
    bytes += char(t.inputs);
    bytes += char(t.outputs);
    bytes += char(t.gridPoints);
    bytes += '\0';
    for (int i = 0; i < 9; ++i)
        bytes += s15Fixed16(i % 4 == 0 ? 1 : 0);
    // One count is stored for the three input tables and one for the output tables, both from
    // channel 0, so the channels of a set must be equally long.
    bytes += be16(unsigned(t.input[0].size())) + be16(unsigned(t.output[0].size()));
    for (const auto& channel : t.input)
        for (uint16_t e : channel)
            bytes += be16(e);
    for (uint16_t e : t.grid)
        bytes += be16(e);
    for (const auto& channel : t.output)
        for (uint16_t e : channel)
            bytes += be16(e);
    return bytes;
}

std::string mAB(const MAB& t)
{
    const std::string* elements[5] = {&t.bCurves, &t.matrix, &t.mCurves, &t.grid, &t.aCurves};
    std::string head = "mAB " + be32(0);
    head += char(t.inputs);
    head += char(t.outputs);
    head += std::string(2, '\0');
    std::string body;
    for (const std::string* e : elements) {
        // Offsets count from the start of the tag, and 32 is the head's length: 12 bytes plus five
        // offsets of 4. Behind a 48-byte set of B curves the next element is at 80. An offset of 0
        // marks an absent element.
        head += be32(e->empty() ? 0 : uint32_t(32 + body.size()));
        body += padded4(*e);
    }
    return head + body;
}

std::string curveSet(const std::string& c0, const std::string& c1, const std::string& c2)
{
    return padded4(c0) + padded4(c1) + padded4(c2);
}

std::string matrixElement(const std::array<double, 12>& numbers)
{
    std::string bytes;
    for (double v : numbers)
        bytes += s15Fixed16(v);
    return bytes;
}

std::string gridElement(const std::array<uint8_t, 16>& points, int precision, const std::vector<uint16_t>& samples)
{
    // The element's head is 16 + 1 + 3 = 20 bytes. With precision 1 only the low byte of a sample
    // is kept, so samples must then lie in 0 to 255.
    std::string bytes(points.begin(), points.end());
    bytes += char(precision);
    bytes += std::string(3, '\0');
    for (uint16_t s : samples)
        bytes += precision == 1 ? std::string(1, char(s)) : be16(s);
    return bytes;
}

std::vector<uint16_t> sampleGrid(int g, const std::function<std::array<uint16_t, 3>(double, double, double)>& f)
{
    std::vector<uint16_t> samples;
    samples.reserve(size_t(g) * g * g * 3);
    for (int i0 = 0; i0 < g; ++i0)
        for (int i1 = 0; i1 < g; ++i1)
            for (int i2 = 0; i2 < g; ++i2) {
                // g must be at least 2; dividing by g - 1 puts the outer points on exactly 0 and
                // 1. The third coordinate runs fastest, so point (i0, i1, i2) starts at sample
                // ((i0 * g + i1) * g + i2) * 3.
                const auto p = f(double(i0) / (g - 1), double(i1) / (g - 1), double(i2) / (g - 1));
                samples.insert(samples.end(), p.begin(), p.end());
            }
    return samples;
}

std::string xyzMft2Profile()
{
    Mft2 t;
    t.gridPoints = 17;
    for (int c = 0; c < 3; ++c) {
        // The input curves take device values to linear light, on which the grid is sampled. The
        // output curves are not the identity: 0.5 becomes 0.5^0.95, about 0.518.
        t.input[c] = powerCurve(256, kInputGamma[c]);
        t.output[c] = powerCurve(96, 0.95);
    }
    // XYZ on the u1Fixed15 scale, bent a little by the output curves.
    t.grid = sampleGrid(17, [](double r, double g, double b) {
        const auto xyz = deviceXYZ(r, g, b);
        return std::array<uint16_t, 3>{encode(xyz[0], 32768), encode(xyz[1], 32768), encode(xyz[2], 32768)};
    });
    return profile("XYZ ", {{"wtpt", xyzTagD50()}, {"A2B0", mft2(t)}});
}

std::string labMft2Profile()
{
    // Lab bends too much for a grid over linear light (trilinear and
    // tetrahedral interpolation would part by several levels in the
    // shadows), so this grid spans the encoded device values, as Lab tables
    // of real devices do, behind identity input tables.
    Mft2 t;
    t.gridPoints = 33;
    for (int c = 0; c < 3; ++c) {
        t.input[c] = powerCurve(256, 1.0);
        t.output[c] = {0, 65535};
    }
    t.grid = sampleGrid(33, [](double r, double g, double b) {
        const auto xyz = deviceXYZ(std::pow(r, kInputGamma[0]), std::pow(g, kInputGamma[1]), std::pow(b, kInputGamma[2]));
        // Y needs no division, as the white's Y is 1. At device white Y is 1.03, so L is about
        // 101.1 and encode clamps it to 65535.
        const double fx = labF(xyz[0] / kD50[0]), fy = labF(xyz[1]), fz = labF(xyz[2] / kD50[2]);
        // Version 2 Lab: L 100 is 0xFF00, a and b 0 are 0x8000.
        return std::array<uint16_t, 3>{encode(116 * fy - 16, 652.8), encode(500 * (fx - fy) + 128, 256),
                                       encode(200 * (fy - fz) + 128, 256)};
    });
    return profile("Lab ", {{"wtpt", xyzTagD50()}, {"A2B0", mft2(t)}});
}

std::string mabProfile(int gridPrecision)
{
    MAB t;
    t.aCurves = curveSet(curv(powerCurve(256, kInputGamma[0])), curv(powerCurve(256, kInputGamma[1])),
                         curv(powerCurve(256, kInputGamma[2])));
    if (gridPrecision == 1) {
        // 8-bit samples hold an affine grid exactly only as the identity on
        // 16 points (steps of 17); anything else is rounded into a grid that
        // tetrahedral and trilinear interpolation read differently.
        t.grid = gridElement({16, 16, 16}, 1, sampleGrid(16, [](double r, double g, double b) {
                                 return std::array<uint16_t, 3>{encode(r, 255), encode(g, 255), encode(b, 255)};
                             }));
    } else {
        // Each output is a linear mix of r, g and b, which trilinear and tetrahedral interpolation
        // both reproduce up to rounding. The weights add up to 1, so greys stay grey.
        t.grid = gridElement({17, 17, 17}, 2, sampleGrid(17, [](double r, double g, double b) {
                                 return std::array<uint16_t, 3>{encode(0.8 * r + 0.1 * g + 0.1 * b, 65535),
                                                                encode(0.1 * r + 0.8 * g + 0.1 * b, 65535),
                                                                encode(0.1 * r + 0.1 * g + 0.8 * b, 65535)};
                             }));
    }
    t.mCurves = curveSet(gammaCurv(0x0180), gammaCurv(0x0140), gammaCurv(0x0100));
    // The primaries on the u1Fixed15 scale, plus small offsets.
    const double s = 32768.0 / 65535;
    t.matrix = matrixElement({0.6097 * s, 0.2053 * s, 0.1492 * s, 0.3111 * s, 0.6257 * s, 0.0632 * s, 0.0195 * s,
                              0.0609 * s, 0.7446 * s, 0.002, 0.001, 0.003});
    t.bCurves = curveSet(curv(powerCurve(64, 0.9)), curv(powerCurve(64, 0.9)), curv(powerCurve(64, 0.9)));
    return profile("XYZ ", {{"wtpt", xyzTagD50()}, {"A2B0", mAB(t)}}, "RGB ", 0x04200000);
}

std::string shippedProfilePath(const std::string& name)
{
    return "/usr/share/color/icc/ghostscript/" + name + ".icc";
}

std::string shippedProfile(const std::string& name)
{
    const std::string bytes = testsupport::readFile(shippedProfilePath(name));
    if (bytes.empty())
        throw std::runtime_error("missing profile " + name + " (libgs-common)");
    return bytes;
}

Image makeImage(int w, int h, int spp, int bps, const std::vector<std::vector<int>>& pixels, unsigned stride)
{
    Image image;
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);
    image.resize(w, h, stride);
    uint8_t* data = image.getRawData();
    // Samples below 8 bits are OR-ed into their byte, so the bytes must start at zero.
    std::memset(data, 0, size_t(image.stride()) * size_t(h));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = data + size_t(y) * image.stride();
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                const int v = pixels[size_t(y) * size_t(w) + size_t(x)][size_t(c)];
                const int i = x * spp + c;
                if (bps == 16) {
                    const uint16_t sample = uint16_t(v);
                    std::memcpy(row + 2 * i, &sample, 2);
                } else if (bps == 8) {
                    row[i] = uint8_t(v);
                } else {
                    // The first sample sits in the highest bits. With 2 bits, i = 2 lies in byte 0
                    // and is shifted by 8 - 2 - 4 = 2. v must fit in bps bits, or it could spill
                    // into a neighbour.
                    row[i * bps / 8] |= uint8_t(v << (8 - bps - (i * bps) % 8));
                }
            }
    }
    return image;
}

std::vector<int> pixelAt(const Image& image, int x, int y)
{
    const uint8_t* row = image.getRawData() + size_t(y) * image.stride();
    std::vector<int> samples;
    for (int c = 0; c < image.spp; ++c) {
        const int i = x * image.spp + c;
        if (image.bps == 16) {
            uint16_t sample;
            std::memcpy(&sample, row + 2 * i, 2);
            samples.push_back(sample);
        } else if (image.bps == 8) {
            samples.push_back(row[i]);
        } else {
            const int bits = image.bps;
            samples.push_back(row[i * bits / 8] >> (8 - bits - (i * bits) % 8) & ((1 << bits) - 1));
        }
    }
    return samples;
}

std::vector<int> latticeLevels()
{
    std::vector<int> levels;
    for (int i = 0; i < 17; ++i)
        levels.push_back(i == 16 ? 255 : i * 16);
    return levels;
}

std::vector<std::array<int, 3>> latticeColours()
{
    std::vector<std::array<int, 3>> colours;
    for (int r : latticeLevels())
        for (int g : latticeLevels())
            for (int b : latticeLevels())
                colours.push_back({r, g, b});
    return colours;
}

std::vector<std::array<double, 3>> transiccToSRGB(const std::string& profilePath,
                                                  const std::vector<std::array<int, 3>>& colours)
{
    testsupport::TempDir dir;
    std::string input;
    for (const auto& c : colours)
        input += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    testsupport::writeFile(dir.file("in.txt"), input);
    // The exit status is not checked and standard error is dropped: a failing run shows up below
    // as too few numbers.
    const auto result = testsupport::run("transicc -n -t1 -c0 -i " + testsupport::quoted(profilePath) +
                                         " -o '*sRGB' < " + testsupport::quoted(dir.file("in.txt")) + " 2>/dev/null");
    std::istringstream numbers(result.output);
    std::vector<std::array<double, 3>> out(colours.size());
    for (auto& c : out)
        if (!(numbers >> c[0] >> c[1] >> c[2]))
            throw std::runtime_error("transicc gave too few colours for " + profilePath);
    return out;
}

PrefixStream::Buffer::Buffer(const char* begin, size_t length)
{
    char* first = const_cast<char*>(begin);  // the get area is only read
    setg(first, first, first + length);
}

PrefixStream::Buffer::pos_type PrefixStream::Buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                             std::ios_base::openmode)
{
    // The base is 0, the read position or the length. A target equal to the length is allowed; one
    // beyond it or below 0 returns -1 and leaves the position alone. With 10 bytes and the
    // position at 4, +6 succeeds and +7 fails.
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
    const off_type to = base + off;
    if (to < 0 || to > egptr() - eback())
        return pos_type(off_type(-1));
    setg(eback(), eback() + to, egptr());
    return pos_type(to);
}

PrefixStream::Buffer::pos_type PrefixStream::Buffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

PrefixStream::PrefixStream(const std::string& bytes, size_t length) : std::istream(nullptr), buffer(bytes.data(), length)
{
    // The base class is built before the buffer member, so it starts with no buffer, which sets
    // badbit; setting the buffer here clears that. The string must outlive the stream.
    rdbuf(&buffer);
}

// captured is declared first, so it exists before std::cerr is pointed at its buffer. Both calls
// return the old value for the destructor.
TraceCapture::TraceCapture() : previous(std::cerr.rdbuf(captured.rdbuf())), tied(std::cerr.tie(nullptr)) {}

TraceCapture::~TraceCapture()
{
    // This runs before captured is destroyed; otherwise std::cerr would be left with a buffer that
    // is gone.
    std::cerr.tie(tied);
    std::cerr.rdbuf(previous);
}

}  // namespace icctest
