// Run lists, module sampling and Reed-Solomon correction for matrix symbols.

#include "barcode/MatrixTools.hpp"

#include "processing/Composition.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace Zebrin {

namespace {

// Luminance at or below this is dark.
constexpr unsigned kDarkLevel = 127;
// GF(256): 255 non-zero elements; the log of zero is stored as this.
constexpr int kFieldSize = 255;
constexpr int kLogZero = 255;

template <bool vertical>
bool dark(const PixelIterator<vertical>& cursor)
{
    return *cursor <= kDarkLevel;
}

struct Field {
    std::array<int, 256> exp{};
    std::array<int, 256> log{};

    explicit Field(int polynomial)
    {
        int x = 1;
        for (int i = 0; i < kFieldSize; ++i) {
            exp[i] = x;
            x <<= 1;
            if (x & 0x100)
                x ^= polynomial;
        }
        exp[kFieldSize] = 0;
        log.fill(kLogZero);
        for (int i = 0; i < kFieldSize; ++i)
            log[exp[i]] = i;
    }
    int mul(int a, int b) const { return a && b ? exp[(log[a] + log[b]) % kFieldSize] : 0; }
    // alpha^e for any integer e.
    int power(int e) const { return exp[((e % kFieldSize) + kFieldSize) % kFieldSize]; }
    int inverse(int a) const { return exp[(kFieldSize - log[a]) % kFieldSize]; }
};

template <bool vertical>
void runsAlong(PixelIterator<vertical>& cursor, std::vector<int>& runs, int maxRuns)
{
    const int w = cursor.line_length();
    const int x0 = vertical ? cursor.y : cursor.x;
    if (x0 >= w || cursor.exhausted()) {
        runs.push_back(w - x0);
        return;
    }
    bool colour = dark(cursor);
    int start = x0;
    for (int p = x0; p < w; ++p) {
        const bool c = dark(cursor);
        if (c != colour) {
            runs.push_back(p - start);
            start = p;
            colour = c;
            if (maxRuns > 0 && --maxRuns == 0)
                return;
        }
        ++cursor;
    }
    runs.push_back(w - start);
}

}  // namespace

void lineRuns(PixelIterator<false>& cursor, std::vector<int>& runs, int maxRuns)
{
    runsAlong(cursor, runs, maxRuns);
}

void lineRuns(PixelIterator<true>& cursor, std::vector<int>& runs, int maxRuns)
{
    runsAlong(cursor, runs, maxRuns);
}

namespace {

// The pixels that judge cell i of n along an axis of `length` pixels: the
// cell less a one-pixel margin, or, in a cell narrower than 3 pixels (a module
// of about 3 pixels measured a fraction short), the pixel at its centre.
struct Samples {
    int first;
    int count;
};
Samples samplesOf(int i, int n, int length)
{
    const int cell = length / n;
    if (cell >= 3)
        return {int(int64_t(i) * length / n) + 1, cell - 2};
    return {int((2 * int64_t(i) + 1) * length / (2 * int64_t(n))), 1};
}

}  // namespace

std::vector<uint8_t> sampleModuleGrid(const Image& image, int n)
{
    std::vector<uint8_t> modules(size_t(n) * size_t(n), 0);
    if (n <= 0 || image.w <= 0 || image.h <= 0)
        return modules;
    const PixelIterator<false> pixels(image, 1, 1);
    if (pixels.exhausted())
        return modules;
    std::vector<Samples> across(size_t(n), Samples{});
    for (int c = 0; c < n; ++c)
        across[size_t(c)] = samplesOf(c, n, image.w);
    // Each sampled row is read once, left to right, into `darkAt`.
    std::vector<uint8_t> darkAt(size_t(image.w), 0);
    std::vector<int> darkCount(size_t(n), 0);
    for (int r = 0; r < n; ++r) {
        const Samples down = samplesOf(r, n, image.h);
        std::fill(darkCount.begin(), darkCount.end(), 0);
        for (int dy = 0; dy < down.count; ++dy) {
            PixelIterator<false> p = pixels.at(0, down.first + dy);
            for (int x = 0; x < image.w; ++x, ++p)
                darkAt[size_t(x)] = dark(p);
            for (int c = 0; c < n; ++c)
                for (int dx = 0; dx < across[size_t(c)].count; ++dx)
                    darkCount[size_t(c)] += darkAt[size_t(across[size_t(c)].first + dx)];
        }
        for (int c = 0; c < n; ++c)
            modules[size_t(r) * n + c] = darkCount[size_t(c)] > down.count * across[size_t(c)].count / 2;
    }
    return modules;
}

bool correctReedSolomon(uint8_t* block, int D, int E, int polynomial, int b)
{
    const int L = D + E;
    if (E < 1 || E >= kFieldSize || D < 0 || L > kFieldSize)
        return false;
    const Field f(polynomial);

    std::array<int, 256> S{};
    bool clean = true;
    for (int j = 0; j < E; ++j) {
        const int root = f.power(b + j);
        int s = 0;
        for (int k = 0; k < L; ++k)
            s = f.mul(s, root) ^ block[k];
        S[j] = s;
        clean = clean && s == 0;
    }
    if (clean)
        return true;

    // Berlekamp-Massey: the error locator lambda of degree nu.
    std::array<int, 256> lambda{}, prev{}, next{};
    lambda[0] = prev[0] = 1;
    int nu = 0, shift = 1, lastDiscrepancy = 1;
    for (int r = 0; r < E; ++r) {
        int d = S[r];
        for (int i = 1; i <= nu; ++i)
            d ^= f.mul(lambda[i], S[r - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        const int scale = f.mul(d, f.inverse(lastDiscrepancy));
        next = lambda;
        for (int i = 0; i + shift < 256; ++i)
            next[i + shift] ^= f.mul(scale, prev[i]);
        if (2 * nu <= r) {
            prev = lambda;
            nu = r + 1 - nu;
            lastDiscrepancy = d;
            shift = 1;
        } else {
            ++shift;
        }
        lambda = next;
    }
    if (2 * nu > E)
        return false;

    // Chien search: a root alpha^i places an error at block index
    // i - 1 - (255 - L); smaller indices lie in the implied padding of the
    // shortened code, where no error can be, so such a root means the block
    // is beyond correction.
    std::array<int, 256> positions{};
    int found = 0;
    for (int i = 1; i <= kFieldSize && found < nu; ++i) {
        int v = 0;
        for (int k = 0; k <= nu; ++k)
            v ^= f.mul(lambda[k], f.power(i * k));
        if (v == 0) {
            const int k = i - 1 - (kFieldSize - L);
            if (k < 0)
                return false;
            positions[found++] = k;
        }
    }
    if (found != nu)
        return false;

    // Forney: omega = S * lambda mod x^E.
    std::array<int, 256> omega{};
    for (int i = 0; i < E; ++i)
        for (int k = 0; k <= i && k <= nu; ++k)
            omega[i] ^= f.mul(S[i - k], lambda[k]);
    std::array<int, 256> values{};
    for (int e = 0; e < found; ++e) {
        const int locatorLog = L - 1 - positions[e];  // X = alpha^locatorLog
        const int xInv = f.power(-locatorLog);
        int num = 0, den = 0;
        for (int i = E - 1; i >= 0; --i)
            num = f.mul(num, xInv) ^ omega[i];
        for (int k = 1; k <= nu; k += 2)
            den ^= f.mul(lambda[k], f.power(-locatorLog * (k - 1)));
        if (den == 0)
            return false;
        values[e] = num ? f.mul(f.mul(num, f.power(locatorLog * (1 - b))), f.inverse(den)) : 0;
    }
    for (int e = 0; e < found; ++e)
        if (positions[e] < D)
            block[positions[e]] ^= uint8_t(values[e]);
    return true;
}

Image cutOut(const Image& page, int x, int y, int w, int h)
{
    Image cut;
    cut.bps = page.bps;
    cut.spp = page.spp;
    cut.xres = page.xres;
    cut.yres = page.yres;
    cut.resize(w, h);
    if (cut.getRawData())
        std::memset(cut.getRawData(), 0xff, size_t(cut.stride()) * size_t(h));
    // copy only reads its source when the two images differ.
    copy(cut, 0, 0, w, h, const_cast<Image&>(page), x, y);
    return cut;
}

}  // namespace Zebrin
