// Data Matrix (ECC200) locator, module placement, correction and encodations.
//
// Symbols from 52 x 52 up hold more codewords than one Reed-Solomon block
// can; they are split into their interleaved blocks and each block is
// corrected on its own.

#include "barcode/DataMatrix.hpp"

#include "barcode/DataMatrixText.hpp"
#include "barcode/MatrixTools.hpp"

#include <cstdint>
#include <iostream>
#include <vector>

namespace Zebrin {

// Finds an ECC200 symbol by the alternating runs of its top row and turns its modules into text.
// The entry test in scan works on tokens only; when it passes, the image overload measures the
// runs in pixels, derives the module count and cuts out a square candidate. The overload taking
// rows and columns samples that cut, gathers the bits into codewords through the matrix ECC200
// builds, corrects them and leaves the text to interpretDataMatrix. A candidate that fails makes
// the locator go on from the next run.
const datamatrix_t datamatrix_impl;

namespace {

// The smallest symbol is ten modules wide and its last top module is light, merging with the quiet
// zone, so no more than nine even runs can be demanded.
constexpr unsigned kClockTokens = 9;  // the entry test: nine alternating runs of about one width
constexpr float kLowRun = 0.6f;       // run width bounds against the first two runs' mean
constexpr float kHighRun = 1.4f;
constexpr int kLocatorLines = 3;
constexpr int kLocatorSkip = 2;
// A 10 x 10 symbol has 36 border modules: 19 in the solid L and 8 dark ones in the clock tracks, a
// share of 27 / 36 = 0.75.
constexpr float kLowBorderShare = 0.5f;  // share of dark modules in the region borders
constexpr float kHighBorderShare = 0.8f;
constexpr int kFieldPolynomial = 0x12D;
constexpr int kFirstRoot = 1;

struct SymbolSize {
    int n;       // modules per side
    int data;    // data codewords of the symbol
    int check;   // check codewords of the symbol
    int blocks;  // interleaved Reed-Solomon blocks
};
// Data and check must both divide evenly by blocks, and their sum must fit the placement area:
// size 32 has 28 x 28 = 784 bits, or 98 codewords = 62 + 36.
constexpr SymbolSize kSizes[] = {
    {10, 3, 5, 1},       {12, 5, 7, 1},       {14, 8, 10, 1},      {16, 12, 12, 1},    {18, 18, 14, 1},
    {20, 22, 18, 1},     {22, 30, 20, 1},     {24, 36, 24, 1},     {26, 44, 28, 1},    {32, 62, 36, 1},
    {36, 86, 42, 1},     {40, 114, 48, 1},    {44, 144, 56, 1},    {48, 174, 68, 1},   {52, 204, 84, 2},
    {64, 280, 112, 2},   {72, 368, 144, 4},   {80, 456, 192, 4},   {88, 576, 224, 4},  {96, 696, 272, 4},
    {104, 816, 336, 6},  {120, 1050, 408, 6}, {132, 1304, 496, 8},
};

// The placement matrix of ISO/IEC 16022 Annex F: 10 x codeword (from 1) +
// bit (1 the most significant), 1 for the fixed lower-right corner.
struct dmstate {
    int nrow = 0;
    int ncol = 0;
    // Row by row; 0 marks a cell not yet placed, which the sweeps in ECC200 rely on.
    std::vector<uint16_t> array;
};

// Cells above or left of the matrix wrap to the opposite side with a shift that depends on its
// size: with 10 rows, row -1 becomes row 9 and the column moves by 4 - 14 % 8 = -2. The column is
// tested second, so one made negative by the first wrap is still brought back inside.
void module(dmstate& s, int row, int col, int chr, int bit)
{
    if (row < 0) {
        row += s.nrow;
        col += 4 - ((s.nrow + 4) % 8);
    }
    if (col < 0) {
        col += s.ncol;
        row += 4 - ((s.ncol + 4) % 8);
    }
    s.array[size_t(row) * s.ncol + col] = uint16_t(10 * chr + bit);
}

// The anchor (row, col) is the lower right cell and takes bit 8, the least significant.
void utah(dmstate& s, int row, int col, int chr)
{
    module(s, row - 2, col - 2, chr, 1);
    module(s, row - 2, col - 1, chr, 2);
    module(s, row - 1, col - 2, chr, 3);
    module(s, row - 1, col - 1, chr, 4);
    module(s, row - 1, col, chr, 5);
    module(s, row, col - 2, chr, 6);
    module(s, row, col - 1, chr, 7);
    module(s, row, col, chr, 8);
}

// The four corner shapes as (row, column) with negative values counted from
// the last row or column.
struct Corner {
    int at[8][2];
};
constexpr Corner kCorners[4] = {
    {{{-1, 0}, {-1, 1}, {-1, 2}, {0, -2}, {0, -1}, {1, -1}, {2, -1}, {3, -1}}},
    {{{-3, 0}, {-2, 0}, {-1, 0}, {0, -4}, {0, -3}, {0, -2}, {0, -1}, {1, -1}}},
    {{{-3, 0}, {-2, 0}, {-1, 0}, {0, -2}, {0, -1}, {1, -1}, {2, -1}, {3, -1}}},
    {{{-1, 0}, {-1, -1}, {0, -3}, {0, -2}, {0, -1}, {1, -3}, {1, -2}, {1, -1}}},
};

void corner(dmstate& s, int which, int chr)
{
    for (int bit = 0; bit < 8; ++bit) {
        const int r = kCorners[which].at[bit][0], c = kCorners[which].at[bit][1];
        module(s, r < 0 ? s.nrow + r : r, c < 0 ? s.ncol + c : c, chr, bit + 1);
    }
}

// Codewords are numbered in the order they are placed, so the corner tests must run before each
// pair of sweeps. The sweeps go up to the right, then down to the left, and skip cells that a
// corner shape or an earlier codeword has filled.
void ECC200(dmstate& s, int ncol, int nrow)
{
    s.ncol = ncol;
    s.nrow = nrow;
    s.array.assign(size_t(ncol) * nrow, 0);
    int chr = 1, row = 4, col = 0;
    do {
        if (row == nrow && col == 0)
            corner(s, 0, chr++);
        if (row == nrow - 2 && col == 0 && ncol % 4)
            corner(s, 1, chr++);
        if (row == nrow - 2 && col == 0 && ncol % 8 == 4)
            corner(s, 2, chr++);
        if (row == nrow + 4 && col == 2 && !(ncol % 8))
            corner(s, 3, chr++);
        do {
            if (row < nrow && col >= 0 && !s.array[size_t(row) * ncol + col])
                utah(s, row, col, chr++);
            row -= 2;
            col += 2;
        } while (row >= 0 && col < ncol);
        row += 1;
        col += 3;
        do {
            if (row >= 0 && col < ncol && !s.array[size_t(row) * ncol + col])
                utah(s, row, col, chr++);
            row += 2;
            col -= 2;
        } while (row < nrow && col >= 0);
        row += 3;
        col += 1;
    } while (row < nrow || col < ncol);
    // Some sizes, such as 10 x 10, leave a 2 x 2 corner unfilled. Two of its cells become 1 and
    // two stay 0; all are below 10, so the reader takes no data from them.
    if (!s.array[size_t(nrow) * ncol - 1])
        s.array[size_t(nrow) * ncol - 1] = s.array[size_t(nrow) * ncol - ncol - 2] = 1;
}

const SymbolSize* sizeOf(int n)
{
    for (const auto& s : kSizes)
        if (s.n == n)
            return &s;
    return nullptr;
}

// Must divide the sizes in kSizes evenly; size 32 gives two regions of 16 modules per side,
// borders included.
int regionsPerSide(int n) { return n >= 120 ? 6 : n >= 64 ? 4 : n >= 32 ? 2 : 1; }

// Corrects the symbol's interleaved blocks: codeword i of the data and of
// the check codewords belongs to block i mod blocks.
bool correct(std::vector<uint8_t>& cw, const SymbolSize& size)
{
    const int B = size.blocks;
    const int d = size.data / B, e = size.check / B;
    std::vector<uint8_t> block(size_t(d + e));
    for (int b = 0; b < B; ++b) {
        for (int k = 0; k < d; ++k)
            block[k] = cw[size_t(b + k * B)];
        for (int k = 0; k < e; ++k)
            block[size_t(d + k)] = cw[size_t(size.data + b + k * B)];
        if (!correctReedSolomon(block.data(), d, e, kFieldPolynomial, kFirstRoot))
            return false;
        // Only data codewords are written back, as the check codewords are not needed afterwards.
        // If a later block fails, cw is left partly corrected.
        for (int k = 0; k < d; ++k)
            cw[size_t(b + k * B)] = block[k];
    }
    return true;
}

bool withinRun(float a, int w) { return kLowRun * a <= w && w <= kHighRun * a; }

}  // namespace

bool decodeDataMatrix(Image& symbol, int rows, int cols, std::string& code)
{
    const int N = rows;
    const int q = regionsPerSide(N);
    const int g = 2 * q;
    const SymbolSize* size = rows == cols ? sizeOf(N) : nullptr;
    if (!size) {
        // The placement area a symbol of this size would have.
        const int side = N - g;
        std::cerr << "unsupported datamatrix size: " << (rows == cols ? side : cols - g) << "x" << side
                  << std::endl;
        return false;
    }
    dmstate placement;
    ECC200(placement, N - g, N - g);
    const std::vector<uint8_t> modules = sampleModuleGrid(symbol, N);

    const int M = N / q;
    // Rounded up: a 10 x 10 area has 100 bits and gets 13 bytes, though its symbol uses 12
    // codewords.
    std::vector<uint8_t> cw((size_t(N - g) * (N - g) + 7) / 8, 0);
    int border = 0, borderDark = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const bool isDark = modules[size_t(r) * N + c];
            const int rm = r % M, cm = c % M;
            // Drops the one-module border around each region and closes the gaps: with M = 16, row
            // 17 is the first inner row of the second region and maps to 1 * 14 + 1 - 1 = 14.
            if (rm >= 1 && rm <= M - 2 && cm >= 1 && cm <= M - 2) {
                const int pr = r / M * (M - 2) + rm - 1, pc = c / M * (M - 2) + cm - 1;
                const int v = placement.array[size_t(pr) * placement.ncol + pc];
                // An entry of 23 means codeword 2, bit 3, and sets 1 << 5 in cw[1].
                if (v >= 10 && isDark)
                    cw[size_t(v / 10 - 1)] |= uint8_t(1u << (8 - v % 10));
            } else {
                ++border;
                borderDark += isDark;
            }
        }
    const float share = float(borderDark) / float(border);
    if (share < kLowBorderShare || share > kHighBorderShare)
        return false;
    if (cw.size() < size_t(size->data + size->check) || !correct(cw, *size))
        return false;
    return interpretDataMatrix(cw.data(), size_t(size->data), code);
}

bool decodeDataMatrix(const Image& image, int x, int y, std::string& code, int)
{
    PixelIterator<false> cursor = PixelIterator<false>(image, kLocatorLines, kLocatorSkip).at(x, y);
    if (cursor.exhausted())
        return false;
    std::vector<int> runs;
    lineRuns(cursor, runs, 0);
    const size_t count = runs.size();
    if (count < kClockTokens)
        return false;
    const PixelIterator<false> probe(image, kLocatorLines, kLocatorSkip);
    int xi = x;
    // xi follows the left edge of run i, so the step must add runs[i] before i advances.
    for (size_t i = 0; i + kClockTokens < count + 1; xi += runs[i], ++i) {
        const int s = runs[i];
        int c = 1, W = s;
        if (i + 1 < count) {
            const float a = float(s + runs[i + 1]) / 2;
            for (size_t k = i + 1; k < count && withinRun(a, runs[k]); ++k)
                ++c, W += runs[k];
        }
        if (c < int(kClockTokens))
            continue;
        // The closing light module runs into the quiet zone and fails the width test, leaving an
        // odd count. The last good run stands in for its width: nine runs of 4 pixels become c =
        // 10, W = 40.
        if (c % 2) {
            W += runs[i + size_t(c) - 1];
            ++c;
        }
        // The first module's column: solid down the symbol's left edge.
        const int column = xi + s / 2;
        const bool top = *probe.at(column, y) <= 127;
        int row = y + 1;
        while (row < image.h && (*probe.at(column, row) <= 127) == top)
            row += 2;
        const int H = std::min(row, image.h) - y;
        // The height in modules, rounded; one too few is accepted as a measuring error. With W =
        // 40, c = 10 and H = 37, u comes out as 9 and is raised to 10.
        int u = int(float(H) / (float(W) / float(c)) + 0.5f);
        if (u == c - 1)
            u = c;
        if (u != c)
            continue;
        Image cut = cutOut(image, xi, y, W, H);
        if (decodeDataMatrix(cut, u, c, code))
            return true;
    }
    return false;
}

scanner_result_t datamatrix_t::scan(token_iterator& cursor, token_iterator end, int x, int y,
                                    const Image& image) const
{
    bar_vector_t window;
    if (get_bars(cursor, end, window, kClockTokens) != kClockTokens)
        return scanner_result_t();
    const float a = float(window.tokens[0].second + window.tokens[1].second) / 2;
    // Starting at 1 is enough: the mean is taken from the first two runs, so they deviate from it
    // equally.
    for (size_t k = 1; k < kClockTokens; ++k)
        if (!withinRun(a, int(window.tokens[k].second)))
            return scanner_result_t();
    scanner_result_t result;
    if (!decodeDataMatrix(image, x + 1, y, result.code, 0))
        return scanner_result_t();
    result.valid = true;
    result.type = bartype_datamatrix;
    result.x = x;
    result.y = y;
    return result;
}

}  // namespace Zebrin
