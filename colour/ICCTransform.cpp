// ICC colour transform: device values to sRGB through a profile's table or
// its tone curves.
//
// Every pixel runs the whole pipeline: input curves, trilinear grid and
// output stages to XYZ or Lab (or device values taken as they are), or tone
// curves and the colorant matrix to XYZ; then Bradford adaptation from D50
// to D65, the XYZ to linear sRGB matrix, the sRGB transfer curve and
// clipping. The arithmetic keeps its written precision: the tables and the
// grid in single precision, the two matrices in double precision from
// single-precision inputs with single-precision results, and the stores
// truncate. The first step of each path depends on one sample alone, so it is
// tabulated per channel for every sample value, which changes no result.

#include "colour/ICCTransform.hpp"

#include "colour/ICCProfile.hpp"
#include "image/ImageIterator.hpp"

#include <cmath>
#include <iostream>
#include <vector>

namespace {

// Bradford chromatic adaptation from the D50 of the connection space to the
// D65 of sRGB.
constexpr double kAdaptD50ToD65[3][3] = {
    {0.9555766, -0.0230393, 0.0631636},
    {-0.0282895, 1.0099416, 0.0210077},
    {0.0122982, -0.0204830, 1.3299098},
};
constexpr double kXYZToLinearSRGB[3][3] = {
    {3.2404542, -1.5371385, -0.4985314},
    {-0.9692660, 1.8760108, 0.0415560},
    {0.0556434, -0.2040259, 1.0572252},
};

constexpr float kD50X = 0.9642f;
constexpr float kD50Z = 0.8249f;
constexpr float kLabEpsilon = 0.008856452f;
constexpr float kLabKappa = 903.2963f;
constexpr float kSRGBBreakpoint = 0.0031308f;
constexpr float kSRGBSlope = 12.92f;
constexpr float kSRGBExponent = 1 / 2.4f;
constexpr double kSRGBFactor = 1.055;
constexpr double kSRGBOffset = 0.055;
// ICC encodes XYZ as u1Fixed15, 0x8000 being 1.0: a table value v, held as
// the fraction v / 65535, stands for v / 32768.
constexpr float kU1Fixed15 = 65535.0f / 32768.0f;

// Interpolation at position p in a table of n entries `stride` apart: i is
// the integer part of p, moved down to n - 2 at the last entry so that the
// last position interpolates between the last two entries with f = 1. A
// one-entry table is a constant. Positions are held to the table, which
// changes nothing for the positions the pipeline makes from values in 0..1.
template <typename T, typename Entry>
T interpolate(const Entry* table, int n, int stride, T p)
{
    if (n == 1)
        return T(table[0]);
    p = p < 0 ? T(0) : (p > T(n - 1) ? T(n - 1) : p);
    int i = int(p);
    if (i + 1 >= n)
        i = n - 2;
    const T f = p - T(i);
    return (1 - f) * T(table[i * stride]) + f * T(table[(i + 1) * stride]);
}

// Each of the three curves of an interleaved table at the fraction v[c].
void applyCurves(const float* table, int n, float v[3])
{
    for (int c = 0; c < 3; ++c)
        v[c] = interpolate(table + c, n, 3, v[c] * float(n - 1));
}

// Trilinear interpolation in the grid at device fractions d (0..1).
void gridLookup(const ICCProfile& p, const float d[3], float out[3])
{
    const int g = p.lut3DSize;
    if (g == 1) {  // one point per dimension: a constant colour
        for (int c = 0; c < 3; ++c)
            out[c] = p.lut3D[c];
        return;
    }
    int i[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
        const float x = d[a] * float(g - 1);
        const float held = x < 0 ? 0.0f : (x > float(g - 1) ? float(g - 1) : x);
        i[a] = int(held);
        if (i[a] + 1 >= g)
            i[a] = g - 2;
        f[a] = held - float(i[a]);
    }
    out[0] = out[1] = out[2] = 0;
    for (int a0 = 0; a0 < 2; ++a0)
        for (int a1 = 0; a1 < 2; ++a1)
            for (int a2 = 0; a2 < 2; ++a2) {
                const float w = (a0 ? f[0] : 1 - f[0]) * (a1 ? f[1] : 1 - f[1]) * (a2 ? f[2] : 1 - f[2]);
                const float* point = p.lut3D + (size_t((i[0] + a0) * g + (i[1] + a1)) * g + (i[2] + a2)) * 3;
                for (int c = 0; c < 3; ++c)
                    out[c] += w * point[c];
            }
}

// CIE Lab (D50) to XYZ.
void labToXYZ(const float lab[3], float xyz[3])
{
    const float L = lab[0];
    const float fy = (L + 16) / 116;
    const float fx = fy + lab[1] * 0.002f;
    const float fz = fy - lab[2] * 0.005f;
    const float fx3 = fx * fx * fx, fz3 = fz * fz * fz;
    const float xr = fx3 > kLabEpsilon ? fx3 : (116 * fx - 16) / kLabKappa;
    const float yr = L > 8 ? ((L + 16) / 116) * ((L + 16) / 116) * ((L + 16) / 116) : L / kLabKappa;
    const float zr = fz3 > kLabEpsilon ? fz3 : (116 * fz - 16) / kLabKappa;
    xyz[0] = xr * kD50X;
    xyz[1] = yr;
    xyz[2] = zr * kD50Z;
}

// A 3 x 3 matrix in double precision over single-precision inputs, each
// component held in single precision.
void multiply(const double m[3][3], const float in[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = float(m[r][0] * double(in[0]) + m[r][1] * double(in[1]) + m[r][2] * double(in[2]));
}

float clip(float v)
{
    return v > 1 ? 1.0f : (v < 0 ? 0.0f : v);
}

float srgbTransfer(float v)
{
    if (v <= kSRGBBreakpoint)
        return float(double(kSRGBSlope) * double(v));
    return float(kSRGBFactor * std::pow(double(v), double(kSRGBExponent)) - kSRGBOffset);
}

// XYZ (D50) to clipped, gamma-encoded sRGB.
void xyzToSRGB(const float xyz[3], float rgb[3])
{
    float adapted[3], linear[3];
    multiply(kAdaptD50ToD65, xyz, adapted);
    multiply(kXYZToLinearSRGB, adapted, linear);
    for (int c = 0; c < 3; ++c)
        rgb[c] = clip(srgbTransfer(linear[c]));
}

// The table path: input curves, grid, then by connection space.
class TablePath
{
public:
    TablePath(const ICCProfile& profile, int max) : p(profile)
    {
        // The input stage per channel for every sample value.
        const float scale = float(p.lutInSize - 1) / float(max);
        for (int c = 0; c < 3; ++c) {
            input[c].resize(size_t(max) + 1);
            for (int d = 0; d <= max; ++d)
                input[c][size_t(d)] = p.lutInSize >= 1 ? interpolate(p.lutIn + c, p.lutInSize, 3, float(d) * scale)
                                                        : float(d) / float(max);
        }
    }

    void operator()(const int32_t d[3], float rgb[3]) const
    {
        const float device[3] = {input[0][size_t(d[0])], input[1][size_t(d[1])], input[2][size_t(d[2])]};
        float o[3];
        gridLookup(p, device, o);
        float xyz[3];
        if (p.pcs == Lab) {
            labToXYZ(o, xyz);  // the output stages are not applied to Lab tables
        } else {
            // The stages after the grid, in the format's order.
            if (p.lutMSize >= 1)
                applyCurves(p.lutM, p.lutMSize, o);
            if (p.hasMatrix) {
                const float* m = p.matrix;
                const float v[3] = {o[0], o[1], o[2]};
                for (int r = 0; r < 3; ++r)
                    o[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2] + m[9 + r];
            }
            if (p.lutOutSize >= 1)
                applyCurves(p.lutOut, p.lutOutSize, o);
            if (p.pcs == PassThrough) {
                // Device values need no clipping unless an "mAB " matrix
                // moved them out of 0..1.
                for (int c = 0; c < 3; ++c)
                    rgb[c] = clip(o[c]);
                return;
            }
            xyz[0] = o[0] * kU1Fixed15 * p.whitePoint[0] / kD50X;
            xyz[1] = o[1] * kU1Fixed15 * p.whitePoint[1];
            xyz[2] = o[2] * kU1Fixed15 * p.whitePoint[2] / kD50Z;
        }
        xyzToSRGB(xyz, rgb);
    }

private:
    const ICCProfile& p;
    std::vector<float> input[3];
};

// The tone-curve path: per-channel curves to linear values, the colorant
// matrix to XYZ.
class ToneCurvePath
{
public:
    ToneCurvePath(const ICCProfile& profile, int max) : p(profile)
    {
        for (int c = 0; c < 3; ++c) {
            const double scale = double(p.trcSize[c] - 1) / max;
            linear[c].resize(size_t(max) + 1);
            for (int d = 0; d <= max; ++d) {
                const double v = interpolate(p.trc[c], p.trcSize[c], 1, double(d) * scale);
                linear[c][size_t(d)] = float(uint16_t(v)) / 65535.0f;
            }
        }
    }

    void operator()(const int32_t d[3], float rgb[3]) const
    {
        const float r = linear[0][size_t(d[0])], g = linear[1][size_t(d[1])], b = linear[2][size_t(d[2])];
        float xyz[3];
        for (int k = 0; k < 3; ++k)
            xyz[k] = p.colorants[k][0] * r + p.colorants[k][1] * g + p.colorants[k][2] * b;
        xyzToSRGB(xyz, rgb);
    }

private:
    const ICCProfile& p;
    std::vector<float> linear[3];
};

// Sends every pixel through the path and stores the result in the pixel's
// own format: the integer part of each channel times the format's largest
// value (grey formats take the weighted grey of those, alpha stays).
template <typename Cursor, typename Path>
void convertPixels(Image& image, const Path& path)
{
    constexpr float top = float(Cursor::max);
    Cursor cursor(image);
    for (int y = 0; y < image.h; ++y) {
        cursor.at(0, y);
        for (int x = 0; x < image.w; ++x, ++cursor) {
            auto pixel = *cursor;
            int32_t d[3];
            pixel.getRGB(d[0], d[1], d[2]);
            float rgb[3];
            path(d, rgb);
            pixel.setRGB(int32_t(rgb[0] * top), int32_t(rgb[1] * top), int32_t(rgb[2] * top));
            cursor.set(pixel);
        }
    }
}

template <typename Cursor>
struct applyICC_template {
    bool operator()(Image& image, std::istream& stream) const
    {
        constexpr int max = Cursor::max;
        ICCProfile profile;
        readICCProfile(stream, profile);
        const bool hasPixels = image.getRawData() != nullptr;
        std::cerr << "lutIn: " << profile.lutInSize << "\n"
                  << "lut3D: " << profile.lut3DSize << "\n"
                  << "lutOut: " << profile.lutOutSize << "\n";
        if (profile.lut3DSize >= 1) {
            if (hasPixels)
                convertPixels<Cursor>(image, TablePath(profile, max));
        } else if (profile.trcSize[0] && profile.trcSize[1] && profile.trcSize[2]) {
            for (int c = 0; c < 3; ++c)
                std::cerr << double(profile.trcSize[c] - 1) / max << " ";
            std::cerr << 65535 / max << "\n";
            if (hasPixels)
                convertPixels<Cursor>(image, ToneCurvePath(profile, max));
        } else {
            std::cerr << "no 3d LUT and no TRC!\n";
            return true;
        }
        image.setRawData();
        return true;
    }
};

}  // namespace

bool applyICC(Image& image, std::istream& profile)
{
    image.getRawData();  // a lazily read image has its decoded layout only now
    return codegen_return<bool, applyICC_template>(image, profile);
}
