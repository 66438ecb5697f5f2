// Reading an ICC colour profile into the record the colour transform uses.
//
// Only what the conversion to sRGB needs is read: the header's connection
// space, the "A2B0" table ("mft2" or "mAB "), the media white point and the
// three tone curves and colorants of a matrix/tone-curve profile. Reading never
// fails as a whole: a part that is missing, of an unsupported kind or that the
// stream cannot supply in full is left out of the record (with a line on
// standard error where the format says so), and the transform then works with
// what remains. Every count, offset and grid size is checked against the
// stream's length before anything is allocated for it, so memory stays
// bounded by a small multiple of the profile's size.
//
// The trace on standard error is part of the behaviour: scripts and users
// read it to see why a profile changed nothing.

#ifndef ONDREL_COLOUR_ICC_PROFILE_HPP
#define ONDREL_COLOUR_ICC_PROFILE_HPP

#include <cstdint>
#include <iosfwd>

// What the table's output values are: CIE XYZ, CIE Lab, or device values
// taken as they are (any other connection space).
enum PCSKind {
    PassThrough = 0,
    Lab = 1,
    XYZ = 2,
};

// The profile as the transform uses it. Curve tables hold `size` entries of
// three channels interleaved (entry i of channel c at [3 * i + c]) as
// fractions 0..1. The record owns every table and frees it on destruction.
struct ICCProfile {
    ICCProfile() = default;
    ~ICCProfile();
    ICCProfile(const ICCProfile&) = delete;
    ICCProfile& operator=(const ICCProfile&) = delete;

    PCSKind pcs = PassThrough;

    float* lutIn = nullptr;  // input curves ("mft2" input tables, "mAB " A curves)
    int lutInSize = 0;       // 0: none
    // The grid: lut3DSize^3 points of three floats, point (i0, i1, i2) at
    // ((i0 * g + i1) * g + i2) * 3. Lab points hold L, a, b; the others
    // fractions.
    float* lut3D = nullptr;
    int lut3DSize = 0;  // 0: none
    float* lutOut = nullptr;  // output curves ("mft2" output tables, "mAB " B curves)
    int lutOutSize = 0;

    // "mAB " only, applied between the grid and the output curves in the
    // format's order: M curves, then matrix (3 x 3 row by row, then the three
    // offsets) on fractions.
    float* lutM = nullptr;
    int lutMSize = 0;
    bool hasMatrix = false;
    float matrix[12] = {};

    float whitePoint[3] = {0.917f, 0.965f, 0.771f};  // X, Y, Z of "wtpt"

    // Red, green and blue tone curves as stored (16-bit entries).
    uint16_t* trc[3] = {};
    int32_t trcSize[3] = {};  // 0: that curve is absent
    // colorants[k][c]: component k (X, Y, Z) of colorant c (red, green, blue).
    float colorants[3][3] = {};
};

// Fills an empty record from the profile at the stream's position 0. Offsets
// in the profile are absolute stream positions. The stream is repositioned
// and may be left failed.
void readICCProfile(std::istream& profile, ICCProfile& record);

// Reads one "curv" element at the stream's position. Any table `table` holds
// is freed first. False, with `table` null and `count` untouched, when the
// element is not a "curv" or the stream cannot supply it. A one-entry curve
// is a gamma and becomes a 512-entry table; an empty curve leaves `table` null
// and `count` untouched. The caller sets `count` to 0 before the call.
bool readCurv(std::istream& profile, uint16_t*& table, int32_t& count);

// Moves the read position forward to the next multiple of 4.
void align4(std::istream& profile);

#endif
