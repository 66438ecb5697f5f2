// QR and Micro QR locator, function patterns, unmasking, block correction
// and data segments.
//
// The format information is read from one copy without its own correction,
// and the version information is not read: the version follows from the
// size. Sizes are checked before any module matrix is allocated.

#include "barcode/QrCode.hpp"

#include "barcode/MatrixTools.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace Zebrin {

const qrcode_t qrcode_impl;

namespace {

constexpr unsigned kFinderRuns = 5;
constexpr float kLowModule = 0.5f;  // timing runs against the module size
constexpr float kHighModule = 1.5f;
constexpr int kLocatorLines = 4;
constexpr int kLocatorSkip = 2;
constexpr int kWalkRuns = 6;           // runs read per row while walking down a finder
constexpr int kWalkTolerance = 2;      // pixels a finder's width may change from row to row
constexpr size_t kFirstSecondFinder = 6;  // the second finder starts no earlier than this run
constexpr float kLowSecond = 0.8f;
constexpr float kHighSecond = 1.2f;
constexpr int kFinderModules = 7;
constexpr int kQrSizeStep = 4;            // modules from one QR version to the next
constexpr float kAmbiguousCount = 2.5f;   // a measured count this near a second size tries it too
constexpr unsigned kDarkLevel = 127;

constexpr int kMaxVersion = 9;
constexpr int kMaxAlignedVersion = 10;
constexpr int kMaxMicroVersion = 4;
constexpr int kFieldPolynomial = 0x11D;
constexpr int kFirstRoot = 0;
constexpr unsigned kFormatMask = 0x5412;
constexpr unsigned kMicroFormatMask = 0x4445;

// Function module marks.
constexpr int kFormat = 'f';
constexpr int kDarkModule = 'n';
constexpr int kVersionInfo = 'v';
constexpr int kTimingEven = 'S';
constexpr int kTimingOdd = 's';
constexpr int kFinder = 'X';
constexpr int kAlignment = 'A';

constexpr int alignments[kMaxAlignedVersion][4] = {
    {0},          {6, 18, 0},   {6, 22, 0},   {6, 26, 0},   {6, 30, 0},
    {6, 34, 0},   {6, 22, 38},  {6, 24, 42},  {6, 26, 46},  {6, 28, 50},
};

struct Blocks {
    int total;   // codewords per block
    int data;    // data codewords per block
    int blocks;  // 0: unsupported
};
// Levels in the order L, M, Q, H.
constexpr Blocks versions[kMaxVersion][4] = {
    {{26, 19, 1}, {26, 16, 1}, {26, 13, 1}, {26, 9, 1}},
    {{44, 34, 1}, {44, 28, 1}, {44, 22, 1}, {44, 16, 1}},
    {{70, 55, 1}, {70, 44, 1}, {35, 17, 2}, {35, 13, 2}},
    {{100, 80, 1}, {50, 32, 2}, {50, 24, 2}, {25, 9, 4}},
    {{134, 108, 1}, {67, 43, 2}, {}, {}},
    {{86, 68, 2}, {43, 27, 4}, {43, 19, 4}, {43, 15, 4}},
    {{98, 78, 2}, {49, 31, 4}, {}, {}},
    {{121, 97, 2}, {}, {}, {}},
    {{146, 116, 2}, {}, {}, {}},
};
constexpr Blocks microversions[kMaxMicroVersion][3] = {
    {{5, 3, 1}, {}, {}},
    {{10, 5, 1}, {10, 4, 1}, {}},
    {{17, 11, 1}, {17, 9, 1}, {}},
    {{24, 16, 1}, {24, 14, 1}, {24, 10, 1}},
};
// Micro QR symbol numbers: version and level column.
constexpr int kMicroSymbols[8][2] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {4, 1}, {4, 2}};
constexpr int kMicroMasks[4] = {1, 4, 6, 7};
// Format level codes 0..3 to table columns.
constexpr int kLevelColumn[4] = {1, 0, 3, 2};

constexpr char alphanum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
constexpr int kAlphanumCount = 45;

void reserve(std::vector<int>& marks, int ncol, int x, int y, int w, int h, int value)
{
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            marks[size_t(r) * ncol + c] = value;
}

bool masked(int mask, int i, int j)
{
    switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

class BitReader
{
public:
    BitReader(const std::vector<uint8_t>& bytes, size_t bits) : bytes(bytes), bits(bits) {}
    bool has(int n) const { return position + size_t(n) <= bits; }
    unsigned read(int n)
    {
        unsigned v = 0;
        for (int k = 0; k < n; ++k, ++position)
            v = (v << 1) | ((bytes[position / 8] >> (7 - position % 8)) & 1u);
        return v;
    }

private:
    const std::vector<uint8_t>& bytes;
    size_t bits;
    size_t position = 0;
};

enum class Mode { numeric, alphanumeric, byte };

// One segment's characters; false for values no encoder writes.
bool readSegment(BitReader& in, Mode mode, unsigned count, std::string& out)
{
    switch (mode) {
    case Mode::numeric:
        for (; count > 0;) {
            const int digits = count >= 3 ? 3 : int(count);
            const int width = digits == 3 ? 10 : digits == 2 ? 7 : 4;
            if (!in.has(width))
                return true;
            const unsigned v = in.read(width);
            if (v >= (digits == 3 ? 1000u : digits == 2 ? 100u : 10u))
                return false;
            const std::string group = std::to_string(v);
            out += std::string(size_t(digits) - group.size(), '0') + group;
            count -= unsigned(digits);
        }
        return true;
    case Mode::alphanumeric:
        for (; count >= 2; count -= 2) {
            if (!in.has(11))
                return true;
            const unsigned v = in.read(11);
            if (v >= kAlphanumCount * kAlphanumCount)
                return false;
            out += alphanum[v / kAlphanumCount];
            out += alphanum[v % kAlphanumCount];
        }
        if (count == 1 && in.has(6)) {
            const unsigned v = in.read(6);
            if (v >= kAlphanumCount)
                return false;
            out += alphanum[v];
        }
        return true;
    case Mode::byte:
        for (; count > 0 && in.has(8); --count)
            out += char(in.read(8));
        return true;
    }
    return false;
}

bool readSegments(BitReader& in, int v, bool micro, std::string& out)
{
    for (;;) {
        Mode mode;
        int countBits;
        if (micro) {
            if (!in.has(v - 1))
                return true;
            const unsigned m = in.read(v - 1);
            if (m > 2) {
                std::cerr << "unsupported micro mode! " << m << std::endl;
                return false;
            }
            mode = m == 0 ? Mode::numeric : m == 1 ? Mode::alphanumeric : Mode::byte;
            countBits = m == 0 ? v + 2 : v + 1;
        } else {
            if (!in.has(4))
                return true;
            const unsigned m = in.read(4);
            if (m == 0)
                return true;
            if (m != 1 && m != 2 && m != 4) {
                std::cerr << "unsupported mode! " << m << std::endl;
                return false;
            }
            mode = m == 1 ? Mode::numeric : m == 2 ? Mode::alphanumeric : Mode::byte;
            countBits = m == 1 ? 10 : m == 2 ? 9 : 8;
        }
        if (!in.has(countBits))
            return true;
        const unsigned count = in.read(countBits);
        if (micro && mode == Mode::numeric && count == 0)
            return true;
        if (!readSegment(in, mode, count, out))
            return false;
    }
}

bool darkAt(const PixelIterator<false>& line, int x, int y) { return *line.at(x, y) <= kDarkLevel; }

// The outer edge of a finder pattern, seen from a row through its centre
// square at column x, going up (step -1) or down (step +1): after three
// colour changes (centre, ring, outer square). Returns the pattern's first
// row going up and the row after its last going down; -1 when the column
// shows no finder.
int finderEdge(const Image& image, int x, int y, int step)
{
    const PixelIterator<false> line(image, 1, 1);
    if (y < 0 || y >= image.h || !darkAt(line, x, y))
        return -1;
    bool colour = true;
    int changes = 0;
    for (int r = y + step; r >= 0 && r < image.h; r += step) {
        const bool c = darkAt(line, x, r);
        if (c != colour && ++changes == 3)
            return step < 0 ? r + 1 : r;
        colour = c;
    }
    // The page's edge closes an outer square that touches it.
    return changes == 2 ? (step < 0 ? 0 : image.h) : -1;
}

// The nearest QR size (4v + 17 modules) to a measured count.
int nearestQrSize(float modules)
{
    return kQrSizeStep * std::max(0, int(std::lround((modules - 17) / kQrSizeStep))) + 17;
}

// A Micro QR symbol's edge from its runs along the top row or down the left
// column: the finder's 7 modules, then timing modules of about one module
// each, the last of which is dark. Gives the symbol's modules and its extent
// in pixels; false when the runs show no such edge.
bool microEdge(const std::vector<int>& runs, float ms, int& modules, int& extent)
{
    if (runs.empty() || std::fabs(float(runs[0]) - kFinderModules * ms) > ms)
        return false;
    size_t k = 1;
    while (k < runs.size() && runs[k] >= kLowModule * ms && runs[k] <= kHighModule * ms)
        ++k;
    // An even count of timing runs ends on a dark module.
    const size_t timing = (k - 1) & ~size_t(1);
    modules = kFinderModules + int(timing);
    extent = 0;
    for (size_t i = 0; i <= timing; ++i)
        extent += runs[i];
    return true;
}

bool decodeAt(const Image& image, int left, int top, int n, int width, int height, bool micro, std::string& code)
{
    Image cut = cutOut(image, left, top, width, height);
    return decodeQR(cut, n, n, code, micro, code);
}

// A Micro QR symbol whose finder's outer square starts at (left, top) with
// modules of about ms pixels: its size and extent come from the timing
// patterns along its top row and down its left column. A speck of noise on
// either pattern (or on the finder's edge it starts from) cuts its runs
// short, so that it shows fewer modules or none, never more: when the two
// disagree, the symbol is tried at the larger size first, then at the
// smaller, each square at the extent measured with it.
bool decodeMicroAt(const Image& image, int left, int top, float ms, std::string& code)
{
    const int half = int(ms / 2);
    PixelIterator<false> row = PixelIterator<false>(image, 1, 1).at(left, top + half);
    PixelIterator<true> column = PixelIterator<true>(image, 1, 1).at(left + half, top);
    if (row.exhausted() || column.exhausted() || *row > kDarkLevel || *column > kDarkLevel)
        return false;
    std::vector<int> across, down;
    lineRuns(row, across, 2 * kFinderModules);
    lineRuns(column, down, 2 * kFinderModules);
    int n = 0, m = 0, width = 0, height = 0;
    const bool alongRow = microEdge(across, ms, n, width), alongColumn = microEdge(down, ms, m, height);
    if (alongRow && alongColumn && n == m)
        return decodeAt(image, left, top, n, width, height, true, code);
    struct Edge {
        bool found;
        int modules, extent;
    };
    Edge edges[] = {{alongRow, n, width}, {alongColumn, m, height}};
    if (edges[1].found && (!edges[0].found || edges[1].modules > edges[0].modules))
        std::swap(edges[0], edges[1]);
    for (const Edge& e : edges)
        if (e.found && decodeAt(image, left, top, e.modules, e.extent, e.extent, true, code))
            return true;
    return false;
}

// A QR symbol of N modules whose upper finders span W pixels from `left`;
// its top edge is `top` (or, when that was not measured, two modules above
// the band at y0) and its height reaches the outer edge of the lower left
// finder below column `centre`.
bool decodeSized(const Image& image, int left, int top, int y0, int centre, int N, int W, std::string& code)
{
    const float pitch = float(W) / float(N);
    if (top < 0)
        top = int(float(y0) - 2 * pitch);
    // The lower finder's centre square lies 3.5 modules above the bottom.
    const int bottom = finderEdge(image, centre, top + int((float(N) - 3.5f) * pitch), 1);
    const int H = bottom > top && std::abs(bottom - top - W) <= 2 * pitch ? bottom - top : W;
    return decodeAt(image, left, top, N, W, H, false, code);
}

}  // namespace

int isFinder(const std::vector<int>& runs, size_t i)
{
    if (i + kFinderRuns > runs.size())
        return 0;
    // With u a third of the centre run, u >= 1 and every other run within
    // 0.5 u .. 1.5 u, both bounds included: compared in whole numbers, since
    // a rounded third would exclude a run of exactly 1.5 u, which modules of
    // 3 pixels on a half-pixel phase give (2, 4, 8, 4, 2).
    const int centre = runs[i + 2];
    if (centre < 3)
        return 0;
    for (size_t k : {0u, 1u, 3u, 4u})
        if (6 * runs[i + k] < centre || 2 * runs[i + k] > centre)
            return 0;
    return runs[i] + runs[i + 1] + runs[i + 2] + runs[i + 3] + runs[i + 4];
}

bool decodeQR(Image& symbol, int n, int m, std::string&, bool micro, std::string& code)
{
    const int v = micro ? (n - 11) / 2 + 1 : (n - 21) / 4 + 1;
    if (n != m || n != (micro ? 2 * v + 9 : 4 * v + 17)) {
        std::cerr << "version or m/n dimensions disagree!" << std::endl;
        return false;
    }
    if (v <= 0)
        return false;
    if (!micro && v > kMaxAlignedVersion) {
        std::cerr << "NYI alignments for version" << std::endl;
        return false;
    }
    if (v > (micro ? kMaxMicroVersion : kMaxVersion)) {
        std::cerr << "unsupported version" << std::endl;
        return false;
    }

    // Sizes are known good from here on.
    const int ncol = n, nrow = m;
    std::vector<int> marks(size_t(ncol) * nrow, 0);
    std::vector<uint8_t> modules = sampleModuleGrid(symbol, n);
    auto at = [&](int col, int row) { return modules[size_t(row) * ncol + col]; };
    auto mark = [&](int col, int row) { return marks[size_t(row) * ncol + col]; };

    if (micro) {
        reserve(marks, ncol, 0, 8, 9, 1, kFormat);
        reserve(marks, ncol, 8, 0, 1, 9, kFormat);
        for (int k = 0; k < n; ++k) {
            marks[size_t(k)] = k % 2 ? kTimingOdd : kTimingEven;
            marks[size_t(k) * ncol] = k % 2 ? kTimingOdd : kTimingEven;
        }
        reserve(marks, ncol, 0, 0, 8, 8, kFinder);
    } else {
        reserve(marks, ncol, 0, 8, 9, 1, kFormat);
        reserve(marks, ncol, 8, 0, 1, 9, kFormat);
        reserve(marks, ncol, n - 8, 8, 8, 1, kFormat);
        reserve(marks, ncol, 8, m - 7, 1, 7, kFormat);
        reserve(marks, ncol, 8, m - 8, 1, 1, kDarkModule);
        if (v > 6) {
            reserve(marks, ncol, 0, m - 11, 6, 3, kVersionInfo);
            reserve(marks, ncol, n - 11, 0, 3, 6, kVersionInfo);
        }
        for (int k = 0; k < n; ++k) {
            marks[size_t(6) * ncol + k] = k % 2 ? kTimingOdd : kTimingEven;
            marks[size_t(k) * ncol + 6] = k % 2 ? kTimingOdd : kTimingEven;
        }
        reserve(marks, ncol, 0, 0, 8, 8, kFinder);
        reserve(marks, ncol, n - 8, 0, 8, 8, kFinder);
        reserve(marks, ncol, 0, m - 8, 8, 8, kFinder);
        const int* centres = alignments[v - 1];
        for (int a = 0; a < 3 && centres[a]; ++a)
            for (int b = 0; b < 3 && centres[b]; ++b)
                if (mark(centres[b], centres[a]) != kFinder)
                    reserve(marks, ncol, centres[b] - 2, centres[a] - 2, 5, 5, kAlignment);
    }

    int mask, column;
    if (micro) {
        unsigned word = 0;
        int bit = 0;
        for (int r = 0; r <= 7; ++r)
            if (mark(8, r) == kFormat)
                word |= unsigned(at(8, r)) << bit++;
        for (int c = 8; c >= 0; --c)
            if (mark(c, 8) == kFormat)
                word |= unsigned(at(c, 8)) << bit++;
        word ^= kMicroFormatMask;
        const int symbolNumber = int(word >> 12) & 7;
        if (kMicroSymbols[symbolNumber][0] != v)
            return false;
        column = kMicroSymbols[symbolNumber][1];
        mask = kMicroMasks[(word >> 10) & 3];
    } else {
        unsigned word = 0;
        int bit = 0;
        for (int c = n - 1; c >= n - 8; --c)
            word |= unsigned(at(c, 8)) << bit++;
        for (int r = m - 7; r <= m - 1; ++r)
            word |= unsigned(at(8, r)) << bit++;
        word ^= kFormatMask;
        column = kLevelColumn[(word >> 13) & 3];
        mask = int(word >> 10) & 7;
    }

    const Blocks& layout = micro ? microversions[v - 1][column] : versions[v - 1][column];
    const int B = layout.blocks, K = layout.data, E = layout.total - layout.data;
    if (E * B == 0)
        return false;

    for (int i = 0; i < nrow; ++i)
        for (int j = 0; j < ncol; ++j)
            if (!mark(j, i) && masked(mask, i, j))
                modules[size_t(i) * ncol + j] ^= 1;

    // Codewords in column pairs from the right, zigzagging up and down.
    const bool halfLast = micro && (v == 1 || v == 3);
    std::vector<uint8_t> codewords;
    unsigned current = 0;
    int bits = 0;
    const int lastPair = micro ? 2 : 1;
    bool upward = true;
    for (int right = n - 1; right >= lastPair; right -= 2) {
        if (!micro && right == 6)
            --right;  // the vertical timing column
        for (int step = 0; step < nrow; ++step) {
            const int row = upward ? nrow - 1 - step : step;
            for (int col : {right, right - 1}) {
                if (mark(col, row))
                    continue;
                current = (current << 1) | at(col, row);
                ++bits;
                if (bits == 8 || (halfLast && bits == 4 && int(codewords.size()) == K - 1)) {
                    codewords.push_back(uint8_t(current << (8 - bits)));
                    current = 0;
                    bits = 0;
                }
            }
        }
        upward = !upward;
    }
    if (int(codewords.size()) <= E * B) {
        std::cerr << "not enough codewords" << std::endl;
        return false;
    }
    if (int(codewords.size()) < (K + E) * B)
        return false;

    std::vector<uint8_t> data;
    std::vector<uint8_t> block(size_t(K + E));
    for (int b = 0; b < B; ++b) {
        for (int k = 0; k < K; ++k)
            block[size_t(k)] = codewords[size_t(b + k * B)];
        for (int k = 0; k < E; ++k)
            block[size_t(K + k)] = codewords[size_t(K * B + b + k * B)];
        if (!correctReedSolomon(block.data(), K, E, kFieldPolynomial, kFirstRoot))
            return false;
        data.insert(data.end(), block.begin(), block.begin() + K);
    }

    BitReader in(data, data.size() * 8 - (halfLast ? 4 : 0));
    std::string text;
    if (!readSegments(in, v, micro, text))
        return false;
    code += text;
    return true;
}

bool decodeQrCode(const Image& image, int x, int y, std::string& code, bool micro)
{
    const PixelIterator<false> band(image, kLocatorLines, kLocatorSkip);
    PixelIterator<false> cursor = band.at(x, y);
    if (cursor.exhausted())
        return false;
    const int y0 = cursor.y;
    std::vector<int> runs;
    lineRuns(cursor, runs, 0);
    int xi = x;
    for (size_t i = 0; i + 4 < runs.size(); xi += runs[i], ++i) {
        const int w = isFinder(runs, i);
        if (!w)
            continue;
        const int left = xi > 0 ? xi - 1 : xi;
        int F = y0;
        for (int E = y0 + 1;; ++E) {
            if (E >= image.h) {
                F = image.h - 1;
                break;
            }
            PixelIterator<false> walk = band.at(left, E);
            std::vector<int> near;
            lineRuns(walk, near, kWalkRuns);
            int a = isFinder(near, 0);
            if (!a)
                a = isFinder(near, 1);
            if (!a || a < w - kWalkTolerance || a > w + kWalkTolerance)
                break;
            F = E;
        }
        if (F <= y0 + 1)
            continue;
        const int ym = (y0 + F) / 2;
        PixelIterator<false> middle = band.at(left, ym);
        std::vector<int> row;
        lineRuns(middle, row, 0);
        int finderLeft = left;
        if (!isFinder(row, 0)) {
            if (!isFinder(row, 1))
                continue;
            finderLeft += row[0];
            row.erase(row.begin());
        }
        const int centre = finderLeft + row[0] + row[1] + row[2] / 2;
        const int first = isFinder(row, 0);
        const int top = finderEdge(image, centre, ym, -1);

        if (micro) {
            if (top >= 0 && decodeMicroAt(image, finderLeft, top, float(first) / kFinderModules, code))
                return true;
            continue;
        }

        int J = finderLeft, c = 0;
        for (size_t k = 0; k + 2 + 4 < row.size(); k += 2) {
            J += row[k] + row[k + 1];
            if (k + 2 >= kFirstSecondFinder) {
                c = isFinder(row, k + 2);
                if (c >= kLowSecond * w && c <= kHighSecond * w)
                    break;
                c = 0;
            }
        }
        if (!c)
            continue;
        // The finders' widths only estimate the module size, well enough to
        // count the modules; the pitch then comes from the distance between
        // the finders' outer edges, which a fraction of a pixel lost to each
        // module cannot spoil. A count half-way between two sizes (modules
        // of 3 pixels shrink a finder by a pixel) tries both.
        const int W = J + c - finderLeft;
        const float count = float(W) / (float(first + c) / (2 * kFinderModules));
        const int nearest = nearestQrSize(count);
        const int other = nearest + (count > float(nearest) ? kQrSizeStep : -kQrSizeStep);
        for (int N : {nearest, other}) {
            if (N != nearest && std::fabs(count - float(N)) > kAmbiguousCount)
                break;
            if (decodeSized(image, finderLeft, top, y0, centre, N, W, code))
                return true;
        }
    }
    return false;
}

scanner_result_t qrcode_t::scan(token_iterator& cursor, token_iterator end, int x, int y, int requested,
                                const Image& image) const
{
    bar_vector_t window;
    if (get_bars(cursor, end, window, kFinderRuns) != kFinderRuns)
        return scanner_result_t();
    std::vector<int> widths;
    for (const auto& t : window.tokens)
        widths.push_back(int(t.second));
    if (!isFinder(widths, 0))
        return scanner_result_t();
    scanner_result_t result;
    for (int kind : {bartype_qrcode, bartype_microqrcode}) {
        if (!(requested & kind) || !decodeQrCode(image, x, y, result.code, kind == bartype_microqrcode))
            continue;
        result.valid = true;
        result.type = kind;
        result.x = x;
        result.y = y;
        return result;
    }
    return scanner_result_t();
}

}  // namespace Zebrin
