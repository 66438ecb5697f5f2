// ICC profile reading: header, tag table, "A2B0" tables, white point, tone
// curves and colorants.
//
// Every read goes to an absolute position that is first checked against the
// stream's length, and every count is checked against the bytes left before a
// table is allocated for it; a read that comes up short leaves its part out
// of the record. So a truncated profile, a count of 0xFFFFFFFF or an offset
// past the end costs at most a scan of the bytes that are really there.
//
// Numbers follow the format's encodings in single precision: s15Fixed16 as
// value x 1/65536, u8Fixed8 as value / 256, table entries as value / 65535.

#include "colour/ICCProfile.hpp"

#include "image/CodecIO.hpp"

#include <cmath>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kHeaderSize = 128;
constexpr int kTagEntrySize = 12;
constexpr int kMft2HeadSize = 52;
constexpr int kMABHeadSize = 32;
constexpr int kXYZTagSize = 20;  // type, reserved, then three s15Fixed16
constexpr int kCurvHeadSize = 12;
constexpr int kMatrixNumbers = 12;
constexpr int kGridDimensionBytes = 16;
// A one-entry curve is a gamma; it is sampled into a table this long.
constexpr int kGammaTableSize = 512;

// The tags the transform uses, in the order their offsets are kept.
enum Tag { kA2B0, kWtpt, kRTRC, kGTRC, kBTRC, kRXYZ, kGXYZ, kBXYZ, kTagCount };
constexpr const char* kTagNames[kTagCount] = {"A2B0", "wtpt", "rTRC", "gTRC", "bTRC", "rXYZ", "gXYZ", "bXYZ"};

std::string signature(const uint8_t* p)
{
    return std::string(reinterpret_cast<const char*>(p), 4);
}

bool isSignature(const uint8_t* p, const char* name)
{
    return std::memcmp(p, name, 4) == 0;
}

float s15Fixed16(const uint8_t* p)
{
    return float(int32_t(loadBE32(p))) * (1.0f / 65536);
}

float fraction(uint16_t v)
{
    return float(v) / 65535.0f;
}

// The stream's length in bytes, or 0 when it cannot seek; the stream is left
// cleared.
int64_t streamLength(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.clear();
    return end == std::streampos(-1) ? 0 : int64_t(end);
}

// Positions the stream at `pos`; false when it lies outside the stream.
bool seekTo(std::istream& in, int64_t pos, int64_t length)
{
    if (pos < 0 || pos > length)
        return false;
    in.clear();
    in.seekg(std::streamoff(pos));
    return bool(in);
}

// Whether the stream still holds `bytes` from its position on.
bool holds(std::istream& in, uint64_t bytes)
{
    const int64_t left = bytesLeft(in);
    return left >= 0 && uint64_t(left) >= bytes;
}

// Reads `bytes` from the stream into a buffer, checking the length first so
// that a hostile count never allocates more than the stream holds.
bool readBlock(std::istream& in, uint64_t bytes, std::vector<uint8_t>& block)
{
    if (!holds(in, bytes))
        return false;
    block.resize(size_t(bytes));
    return readExact(in, block.data(), block.size());
}

float* newFloats(uint64_t count)
{
    return new (std::nothrow) float[size_t(count)];
}

// One grid point of three 16-bit values, decoded for the connection space.
void decodeGridPoint(const uint16_t v[3], PCSKind pcs, float* out)
{
    if (pcs == Lab) {
        out[0] = float(double(v[0]) * 100 / 65280);
        out[1] = float(int32_t(v[1]) - 32768) / 256.0f;
        out[2] = float(int32_t(v[2]) - 32768) / 256.0f;
    } else {
        for (int c = 0; c < 3; ++c)
            out[c] = fraction(v[c]);
    }
}

// g^3 grid points of three samples of `sampleBytes` (1 or 2) bytes each, in
// the file's order; an 8-bit sample v stands for the 16-bit value v * 257.
float* decodeGrid(const uint8_t* data, uint64_t points, int sampleBytes, PCSKind pcs)
{
    float* grid = newFloats(points * 3);
    if (!grid)
        return nullptr;
    for (uint64_t i = 0; i < points; ++i) {
        uint16_t v[3];
        for (int c = 0; c < 3; ++c) {
            const uint8_t* s = data + (i * 3 + c) * sampleBytes;
            v[c] = sampleBytes == 1 ? uint16_t(*s * 257) : loadBE16(s);
        }
        decodeGridPoint(v, pcs, grid + i * 3);
    }
    return grid;
}

// Three channels of `n` 16-bit entries, one channel after the other in the
// file, as interleaved fractions.
float* decodeCurves(const uint8_t* data, int n)
{
    float* curves = newFloats(uint64_t(n) * 3);
    if (!curves)
        return nullptr;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            curves[i * 3 + c] = fraction(loadBE16(data + (size_t(c) * n + i) * 2));
    return curves;
}

bool refuseChannels(int in, int out)
{
    if (in == 3 && out == 3)
        return false;
    // Grey and CMYK tables would be read as three channels of garbage.
    std::cerr << "unsupported A2B0 channels: " << in << " " << out << "\n";
    return true;
}

// "mft2": input tables, grid and output tables, all 16-bit.
void readMft2(std::istream& in, int64_t length, int64_t offset, ICCProfile& p)
{
    uint8_t head[kMft2HeadSize];
    if (!seekTo(in, offset, length) || !readExact(in, head, sizeof head))
        return;
    const int inputs = head[8], outputs = head[9], g = head[10];
    const int n = loadBE16(head + 48), m = loadBE16(head + 50);
    std::cerr << "mft2 " << inputs << " " << outputs << " " << n << " " << g << " " << m << "\n";
    if (refuseChannels(inputs, outputs))
        return;

    const uint64_t points = uint64_t(g) * g * g;
    std::vector<uint8_t> block;
    if (!readBlock(in, (uint64_t(n) + points + m) * 6, block))
        return;  // the stream ends inside the table: no part of it is used
    const uint8_t* data = block.data();
    p.lutIn = n ? decodeCurves(data, n) : nullptr;
    p.lutInSize = p.lutIn ? n : 0;
    p.lut3D = points ? decodeGrid(data + size_t(n) * 6, points, 2, p.pcs) : nullptr;
    p.lut3DSize = p.lut3D ? g : 0;
    p.lutOut = m ? decodeCurves(data + (size_t(n) + points) * 6, m) : nullptr;
    p.lutOutSize = p.lutOut ? m : 0;
}

// Three "curv" elements, the second and third on 4-byte boundaries, as one
// interleaved table; left empty unless all three exist with equal counts.
void readCurveSet(std::istream& in, float*& table, int& size)
{
    uint16_t* curves[3] = {};
    int32_t counts[3] = {};
    for (int c = 0; c < 3; ++c) {
        if (c > 0)
            align4(in);
        readCurv(in, curves[c], counts[c]);
    }
    if (counts[0] != counts[1] || counts[1] != counts[2]) {
        std::cerr << "aymetric curve dimensions: " << counts[0] << " " << counts[1] << " " << counts[2] << "\n";
    } else if (curves[0] && curves[1] && curves[2]) {
        table = newFloats(uint64_t(counts[0]) * 3);
        if (table) {
            size = counts[0];
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < size; ++i)
                    table[i * 3 + c] = fraction(curves[c][i]);
        }
    }
    for (uint16_t* curve : curves)
        delete[] curve;
}

void readMatrix(std::istream& in, ICCProfile& p)
{
    uint8_t numbers[kMatrixNumbers * 4];
    if (!readExact(in, numbers, sizeof numbers))
        return;
    for (int j = 0; j < kMatrixNumbers; ++j) {
        p.matrix[j] = s15Fixed16(numbers + j * 4);
        std::cerr << "[" << j << "] " << double(p.matrix[j]) << "\n";
    }
    p.hasMatrix = true;
}

// The grid element of "mAB ": one grid-point count per input (only equal
// counts are supported), the sample precision in bytes, then the points.
void readMABGrid(std::istream& in, ICCProfile& p)
{
    uint8_t head[kGridDimensionBytes + 4];
    if (!readExact(in, head, sizeof head))
        return;
    int g = 0;
    for (int i = 0; i < kGridDimensionBytes; ++i) {
        const int points = head[i];
        if (points == 0)
            continue;
        std::cerr << points << "\n";
        if (g == 0)
            g = points;
        else if (points != g)
            std::cerr << "Asymetric dimension not yet supported: " << g << " vs " << points << "\n";
    }
    const int precision = head[kGridDimensionBytes];
    std::cerr << "bytes: " << precision << "\n";
    align4(in);
    if (g == 0)
        return;
    // Precision 1 stores 8-bit samples; anything else is read as 16-bit.
    const int sampleBytes = precision == 1 ? 1 : 2;
    const uint64_t points = uint64_t(g) * g * g;
    std::vector<uint8_t> block;
    if (!readBlock(in, points * 3 * sampleBytes, block))
        return;
    p.lut3D = decodeGrid(block.data(), points, sampleBytes, p.pcs);
    p.lut3DSize = p.lut3D ? g : 0;
}

// "mAB ": B curves, matrix, M curves, grid and A curves, each at its own
// offset from the tag's start (0: absent).
void readMAB(std::istream& in, int64_t length, int64_t offset, ICCProfile& p)
{
    uint8_t head[kMABHeadSize];
    if (!seekTo(in, offset, length) || !readExact(in, head, sizeof head))
        return;
    const int inputs = head[8], outputs = head[9];
    const int32_t bOffset = int32_t(loadBE32(head + 12)), matrixOffset = int32_t(loadBE32(head + 16));
    const int32_t mOffset = int32_t(loadBE32(head + 20)), gridOffset = int32_t(loadBE32(head + 24));
    const int32_t aOffset = int32_t(loadBE32(head + 28));
    std::cerr << "mAB  " << inputs << " " << outputs << " " << bOffset << " " << matrixOffset << " " << mOffset
              << " " << gridOffset << " " << aOffset << "\n";
    if (refuseChannels(inputs, outputs))
        return;

    if (bOffset != 0 && seekTo(in, offset + bOffset, length))
        readCurveSet(in, p.lutOut, p.lutOutSize);
    if (matrixOffset != 0 && seekTo(in, offset + matrixOffset, length))
        readMatrix(in, p);
    if (mOffset != 0 && seekTo(in, offset + mOffset, length))
        readCurveSet(in, p.lutM, p.lutMSize);
    if (gridOffset > 0 && seekTo(in, offset + gridOffset, length))
        readMABGrid(in, p);
    if (aOffset != 0 && seekTo(in, offset + aOffset, length))
        readCurveSet(in, p.lutIn, p.lutInSize);
}

void readA2B0(std::istream& in, int64_t length, int64_t offset, ICCProfile& p)
{
    uint8_t type[4];
    if (!seekTo(in, offset, length) || !readExact(in, type, sizeof type))
        return;
    if (isSignature(type, "mft2"))
        readMft2(in, length, offset, p);
    else if (isSignature(type, "mAB "))
        readMAB(in, length, offset, p);
    else
        std::cerr << "unsupported A2B tag: " << signature(type) << "\n";
}

// X, Y and Z of an XYZ tag; false (nothing stored) when the tag is cut off.
bool readXYZ(std::istream& in, int64_t length, int64_t offset, float xyz[3])
{
    uint8_t tag[kXYZTagSize];
    if (!seekTo(in, offset, length) || !readExact(in, tag, sizeof tag))
        return false;
    for (int k = 0; k < 3; ++k)
        xyz[k] = s15Fixed16(tag + 8 + k * 4);
    return true;
}

}  // namespace

ICCProfile::~ICCProfile()
{
    delete[] lutIn;
    delete[] lut3D;
    delete[] lutOut;
    delete[] lutM;
    for (uint16_t* curve : trc)
        delete[] curve;
}

void align4(std::istream& profile)
{
    const std::streampos pos = profile.tellg();
    if (pos == std::streampos(-1))
        return;
    const int64_t aligned = (int64_t(pos) + 3) / 4 * 4;
    if (aligned != int64_t(pos))
        profile.seekg(std::streamoff(aligned));
}

bool readCurv(std::istream& profile, uint16_t*& table, int32_t& count)
{
    delete[] table;
    table = nullptr;
    uint8_t head[kCurvHeadSize];
    if (!readExact(profile, head, sizeof head) || !isSignature(head, "curv"))
        return false;
    const uint32_t entries = loadBE32(head + 8);
    std::cerr << "readCurv: " << signature(head) << " " << entries << "\n";

    if (entries == 1) {
        uint8_t value[2];
        if (!readExact(profile, value, sizeof value))
            return false;
        const float gamma = float(loadBE16(value)) / 256.0f;
        std::cerr << "gamma: " << double(gamma) << "\n";
        table = new (std::nothrow) uint16_t[kGammaTableSize];
        if (!table)
            return false;
        for (int i = 0; i < kGammaTableSize; ++i)
            table[i] = uint16_t(std::pow(double(float(i) / float(kGammaTableSize - 1)), double(gamma)) * 65535);
        count = kGammaTableSize;
        return true;
    }
    if (entries == 0)
        return true;

    std::vector<uint8_t> block;
    if (entries > uint32_t(INT32_MAX) || !readBlock(profile, uint64_t(entries) * 2, block))
        return false;
    table = new (std::nothrow) uint16_t[entries];
    if (!table)
        return false;
    for (uint32_t i = 0; i < entries; ++i)
        table[i] = loadBE16(block.data() + size_t(i) * 2);
    count = int32_t(entries);
    return true;
}

void readICCProfile(std::istream& profile, ICCProfile& p)
{
    const int64_t length = streamLength(profile);
    uint8_t header[kHeaderSize];
    if (!seekTo(profile, 0, length) || !readExact(profile, header, sizeof header) ||
        !isSignature(header + 36, "acsp"))
        return;
    std::cerr << "ICC '" << signature(header + 4) << "' '" << signature(header + 16) << "' '"
              << signature(header + 20) << "'" << std::hex << loadBE32(header + 8) << std::dec << "\n";

    const uint8_t* space = header + 20;
    if (isSignature(space, "XYZ ")) {
        p.pcs = XYZ;
    } else if (isSignature(space, "Lab ")) {
        p.pcs = Lab;
    } else {
        if (!isSignature(space, "RGB "))
            std::cerr << "Unknown PCS: " << signature(space) << "\n";
        p.pcs = PassThrough;
    }

    // The tag table ends where the stream does, whatever its count says.
    uint32_t offsets[kTagCount] = {};
    uint8_t countBytes[4];
    if (readExact(profile, countBytes, sizeof countBytes)) {
        const uint32_t count = loadBE32(countBytes);
        uint8_t entry[kTagEntrySize];
        for (uint32_t i = 0; i < count && readExact(profile, entry, sizeof entry); ++i) {
            const uint32_t offset = loadBE32(entry + 4);
            std::cerr << i << ": " << signature(entry) << " " << offset << " " << loadBE32(entry + 8) << "\n";
            for (int t = 0; t < kTagCount; ++t)
                if (isSignature(entry, kTagNames[t]))
                    offsets[t] = offset;
        }
    }

    if (offsets[kA2B0])
        readA2B0(profile, length, offsets[kA2B0], p);
    if (offsets[kWtpt])
        readXYZ(profile, length, offsets[kWtpt], p.whitePoint);
    for (int c = 0; c < 3; ++c)
        if (offsets[kRTRC + c] && seekTo(profile, offsets[kRTRC + c], length))
            readCurv(profile, p.trc[c], p.trcSize[c]);
    for (int c = 0; c < 3; ++c) {
        float xyz[3];
        if (offsets[kRXYZ + c] && readXYZ(profile, length, offsets[kRXYZ + c], xyz))
            for (int k = 0; k < 3; ++k)
                p.colorants[k][c] = xyz[k];
    }
}
