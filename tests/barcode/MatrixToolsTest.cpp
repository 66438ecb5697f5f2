// Run lists, module sampling and Reed-Solomon correction of the matrix decoders.

#include "barcode/MatrixTools.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace {

using Zebrin::correctReedSolomon;
using Zebrin::lineRuns;
using Zebrin::PixelIterator;
using Zebrin::sampleModuleGrid;

TEST(LineRuns, AlternatingBarsToTheRowsEnd)
{
    std::vector<int> row;
    for (int bar = 0; bar < 12; ++bar)
        row.insert(row.end(), 5, bar % 2 ? 255 : 0);
    row.insert(row.end(), 3, 0);  // a last dark run cut by the edge
    const Image image = fixtures::rows(row, 4);

    PixelIterator<false> cursor = PixelIterator<false>(image, 3, 2).at(0, 0);
    std::vector<int> runs;
    lineRuns(cursor, runs, 0);
    std::vector<int> expected(12, 5);
    expected.push_back(3);
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(cursor.y, 2) << "the iterator moves on to the next band";

    cursor = PixelIterator<false>(image, 3, 2).at(5, 0);
    runs.clear();
    lineRuns(cursor, runs, 6);
    EXPECT_EQ(runs, std::vector<int>(6, 5));

    const Image flat = fixtures::gray(40, 3, 200);
    cursor = PixelIterator<false>(flat, 3, 2).at(7, 0);
    runs.clear();
    lineRuns(cursor, runs, 0);
    EXPECT_EQ(runs, std::vector<int>{33});
}

TEST(SampleModuleGrid, MajorityOfTheInnerPixels)
{
    // One 10 x 10 cell: the inner 8 x 8 decide, 33 dark make it dark.
    for (int darkPixels : {32, 33}) {
        SCOPED_TRACE(darkPixels);
        Image cell = fixtures::gray(10, 10, 255);
        uint8_t* p = cell.getRawData();
        for (int y = 0; y < 10; ++y)
            p[y * cell.stride()] = 0;  // the margin never counts
        for (int k = 0; k < darkPixels; ++k)
            p[(1 + k / 8) * cell.stride() + 1 + k % 8] = 0;
        EXPECT_EQ(sampleModuleGrid(cell, 1)[0], darkPixels == 33 ? 1 : 0);
    }
    // Cells narrower than 3 pixels are judged on their centre pixel: of an
    // 8 x 8 image in 4 x 4 cells, pixel (1, 1) for module (0, 0) and (3, 5)
    // for module (1, 2); other pixels count for nothing.
    Image narrow = fixtures::gray(8, 8, 255);
    auto px = [&](int x, int y) -> uint8_t& { return narrow.getRawData()[size_t(y) * narrow.stride() + size_t(x)]; };
    px(1, 1) = px(3, 5) = px(0, 0) = px(2, 2) = px(4, 5) = 0;
    std::vector<uint8_t> expected(16, 0);
    expected[0] = expected[2 * 4 + 1] = 1;
    EXPECT_EQ(sampleModuleGrid(narrow, 4), expected);
    // A 2 x 2 grid in 16-bit grey and in 1-bit.
    for (int bps : {1, 16}) {
        SCOPED_TRACE(bps);
        Image image = fixtures::blank(20, 20, 1, bps);  // zero is black in both
        const auto grid = sampleModuleGrid(image, 2);
        EXPECT_EQ(grid, std::vector<uint8_t>(4, 1));
    }
}

// A systematic encoder built from the generator's roots alpha^b .. alpha^(b+E-1).
struct Code {
    std::array<int, 256> exp{}, log{};
    Code(int poly)
    {
        int x = 1;
        for (int i = 0; i < 255; ++i, x = (x << 1) ^ (x & 0x80 ? poly : 0))
            exp[i] = x, log[x] = i;
    }
    int mul(int a, int b) const { return a && b ? exp[(log[a] + log[b]) % 255] : 0; }
    std::vector<uint8_t> encode(const std::vector<uint8_t>& data, int E, int b) const
    {
        std::vector<int> g{1};
        for (int j = 0; j < E; ++j) {
            std::vector<int> next(g.size() + 1, 0);
            for (size_t k = 0; k < g.size(); ++k) {
                next[k] ^= g[k];
                next[k + 1] ^= mul(g[k], exp[(b + j) % 255]);
            }
            g = next;
        }
        std::vector<int> rem(size_t(E), 0);
        for (uint8_t d : data) {
            const int factor = d ^ rem[0];
            rem.erase(rem.begin());
            rem.push_back(0);
            for (int k = 0; k < E; ++k)
                rem[size_t(k)] ^= mul(factor, g[size_t(k) + 1]);
        }
        std::vector<uint8_t> block = data;
        for (int r : rem)
            block.push_back(uint8_t(r));
        return block;
    }
};

TEST(ReedSolomon, CorrectsUpToHalfTheCheckCodewords)
{
    struct Case {
        int poly, b, D, E;
    };
    for (const Case c : {Case{0x12D, 1, 19, 7}, Case{0x11D, 0, 19, 7}, Case{0x11D, 0, 116, 30}, Case{0x12D, 1, 3, 5}}) {
        SCOPED_TRACE(testing::Message() << c.poly << " D=" << c.D << " E=" << c.E);
        const Code code(c.poly);
        std::vector<uint8_t> data;
        for (int i = 0; i < c.D; ++i)
            data.push_back(uint8_t(i * 37 + 11));
        const std::vector<uint8_t> clean = code.encode(data, c.E, c.b);

        std::vector<uint8_t> block = clean;
        EXPECT_TRUE(correctReedSolomon(block.data(), c.D, c.E, c.poly, c.b));
        EXPECT_EQ(block, clean) << "an error-free block is left alone";

        // One wrong data codeword at index 3, then up to E/2 spread over data and check codewords.
        for (int errors = 1; errors <= c.E / 2 + 1; ++errors) {
            SCOPED_TRACE(errors);
            block = clean;
            for (int k = 0; k < errors; ++k)
                block[size_t((3 + k * 5) % (c.D + c.E))] ^= uint8_t(0x5A + k);
            const bool ok = correctReedSolomon(block.data(), c.D, c.E, c.poly, c.b);
            if (errors <= c.E / 2) {
                EXPECT_TRUE(ok);
                EXPECT_TRUE(std::equal(block.begin(), block.begin() + c.D, clean.begin()));
            } else {
                EXPECT_FALSE(ok) << "one error more than the code can carry";
            }
        }
    }
}

TEST(ReedSolomon, ClaimsOnlyCorrectionsThatAreDecodings)
{
    // Blocks with more errors than the code carries: whatever the decoder
    // makes of them, a block it reports as corrected must re-encode to a
    // codeword within E/2 codewords of what it was given. Error locators of
    // too high a degree and roots that place an error in the padding of the
    // shortened code both lead elsewhere.
    struct Case {
        int poly, b, D, E;
    };
    std::mt19937 rng(20240601);
    for (const Case c : {Case{0x12D, 1, 3, 5}, Case{0x11D, 0, 9, 10}, Case{0x12D, 1, 19, 7}}) {
        SCOPED_TRACE(testing::Message() << "D=" << c.D << " E=" << c.E);
        const Code code(c.poly);
        int refused = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            std::vector<uint8_t> data(size_t(c.D));
            for (uint8_t& d : data)
                d = uint8_t(rng());
            const std::vector<uint8_t> received = [&] {
                std::vector<uint8_t> block = code.encode(data, c.E, c.b);
                for (int k = 0; k <= c.E / 2 + int(rng() % 3); ++k)
                    block[rng() % block.size()] ^= uint8_t(1 + rng() % 255);
                return block;
            }();
            std::vector<uint8_t> block = received;
            if (!correctReedSolomon(block.data(), c.D, c.E, c.poly, c.b)) {
                ++refused;
                continue;
            }
            const std::vector<uint8_t> decoded =
                code.encode(std::vector<uint8_t>(block.begin(), block.begin() + c.D), c.E, c.b);
            int distance = 0;
            for (size_t k = 0; k < decoded.size(); ++k)
                distance += decoded[k] != received[k];
            ASSERT_LE(distance, c.E / 2) << "trial " << trial << ": a block that is no decoding was accepted";
        }
        EXPECT_GT(refused, 0);
    }
}

TEST(ReedSolomon, RejectsImpossibleBlocks)
{
    std::vector<uint8_t> block(300, 1);
    EXPECT_FALSE(correctReedSolomon(block.data(), 10, 0, 0x12D, 1));
    EXPECT_FALSE(correctReedSolomon(block.data(), 0, 255, 0x12D, 1));
    EXPECT_FALSE(correctReedSolomon(block.data(), 200, 68, 0x12D, 1)) << "more than 255 codewords";
}

}  // namespace
