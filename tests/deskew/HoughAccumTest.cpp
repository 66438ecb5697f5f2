// The line Hough accumulator: its tables, sizes, staircase votes and limits.

#include "deskew/HoughAccum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <new>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

TEST(HoughAccum, TablesHoldQ10CosineAndSine)
{
    LineHoughAccum accum(720);
    EXPECT_EQ(accum.cosTable.size(), 720u);
    EXPECT_EQ(accum.distanceCount, 0);
    accum.Init(100, 100);
    const struct {
        int index, cos, sin;
    } rows[] = {{0, 1024, 0}, {1, 1023, 4}, {359, 4, 1023}, {360, 0, 1024}, {361, -4, 1023}, {719, -1023, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(accum.cosTable[size_t(row.index)], row.cos);
        EXPECT_EQ(accum.sinTable[size_t(row.index)], row.sin);
    }
    EXPECT_EQ(accum.distanceCount, 282);
    EXPECT_EQ(accum.cells.size(), 282u * 720u);
    int distance;
    double angle;
    accum.GetEquation(360, 141, &distance, &angle);
    EXPECT_EQ(distance, 0);
    EXPECT_DOUBLE_EQ(angle, 3.141592653589793 / 2);
    accum.GetEquation(0, 143.5, &distance, &angle);
    EXPECT_EQ(distance, 3);  // half away from zero
    accum.GetEquation(0, 138.5, &distance, &angle);
    EXPECT_EQ(distance, -3);
}

TEST(HoughAccum, TwoPointsVoteAsWorkedOutByHand)
{
    // Four angles: 0, 45, 90 and 135 degrees, with cos and sin times 1024
    // truncated: (1024, 0), (724, 724), (0, 1024), (-724, 724). A 10 x 10
    // domain has 2 * trunc(sqrt(200)) = 28 distance cells; index 14 is 0.
    //   (3, 4): rho = 3, 4.95, 4, 0.71 -> indices 17, 18, 18, 14
    //     row 1 gets 17; row 2 nothing; row 3 gets 18, 17, 16, 15.
    //   (9, 1): rho = 9, 7.07, 1, -5.66 -> indices 23, 21, 15, 8
    //     (-5792 / 1024 rounds down to -6, not toward zero to -5)
    //     row 1 gets 23, 22; row 2 gets 21 down to 16; row 3 15 down to 9.
    LineHoughAccum accum(4);
    accum.Init(10, 10);
    ASSERT_EQ(accum.distanceCount, 28);
    accum.DoAddPoint(3, 4);
    accum.DoAddPoint(9, 1);
    const std::vector<std::vector<int>> expected = {
        std::vector<int>(28, 0),
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (size_t row = 0; row < 4; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(std::vector<int>(accum.cells.begin() + long(row * 28), accum.cells.begin() + long(row * 28 + 28)),
                  expected[row]);
    }
    EXPECT_EQ(accum.pointCount, 2);
}

TEST(HoughAccum, APointVotesOncePerCellItsDistanceCrosses)
{
    // Over the 720 angles the distance of (0, 99) runs from 0 up to 99 (at 90
    // degrees) and back to 0, that of (99, 0) from 99 down to -99: the
    // staircase is connected, so each leaves 198 votes, none in row 0.
    for (const auto& [x, y] : {std::pair{0, 99}, std::pair{99, 0}}) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        LineHoughAccum accum(720);
        accum.Init(100, 100);
        accum.DoAddPoint(x, y);
        EXPECT_EQ(std::accumulate(accum.cells.begin(), accum.cells.end(), 0), 198);
        EXPECT_TRUE(std::all_of(accum.cells.begin(), accum.cells.begin() + accum.distanceCount,
                                [](int c) { return c == 0; }));
        EXPECT_EQ(*std::max_element(accum.cells.begin(), accum.cells.end()), 1);
    }

    // The origin lies at distance 0 for every angle: counted, no vote.
    LineHoughAccum accum(720);
    accum.Init(100, 100);
    accum.DoAddPoint(0, 0);
    EXPECT_EQ(accum.pointCount, 1);
    EXPECT_TRUE(std::all_of(accum.cells.begin(), accum.cells.end(), [](int c) { return c == 0; }));
}

TEST(HoughAccum, StepOfThreeFillsThreeCellsEndingShortOfItsOwnIndex)
{
    LineHoughAccum accum(2);  // angles 0 and 90 degrees
    accum.Init(10, 10);
    const int R = accum.distanceCount, half = R / 2;
    accum.DoAddPoint(0, 3);  // d(0) = half, d(1) = 3 + half
    for (int k = 0; k < R; ++k)
        EXPECT_EQ(accum.cells[size_t(R + k)], k >= half && k < half + 3 ? 1 : 0) << k;
}

TEST(HoughAccum, InitKeepsVotesForTheSameSizeAndClearsForANewOne)
{
    LineHoughAccum accum(720);
    accum.Init(50, 40);
    accum.DoAddPoint(10, 20);
    accum.Init(50, 40);
    EXPECT_EQ(accum.pointCount, 1);
    EXPECT_GT(std::count_if(accum.cells.begin(), accum.cells.end(), [](int c) { return c > 0; }), 0);
    accum.Init(60, 40);
    EXPECT_EQ(accum.pointCount, 0);
    EXPECT_TRUE(std::all_of(accum.cells.begin(), accum.cells.end(), [](int c) { return c == 0; }));
    accum.DoAddPoint(10, 20);
    accum.Clear();
    EXPECT_EQ(accum.pointCount, 0);
    EXPECT_EQ(accum.cells.size(), size_t(accum.distanceCount) * 720);

    LineHoughAccum none(0);
    none.Init(10, 10);
    EXPECT_TRUE(none.cells.empty());
    EXPECT_TRUE(none.DoAddPoint(3, 4));
    EXPECT_EQ(none.pointCount, 1);
}

TEST(HoughAccum, LargeCoordinatesAreComputedIn64Bits)
{
    // A row index beyond two million times 1024 leaves 32 bits; the vote of
    // the 90-degree row must still land at the point's true distance.
    LineHoughAccum accum(2);
    const int rows = 3000000;
    accum.Init(1, rows);
    const int R = accum.distanceCount, half = R / 2;
    ASSERT_EQ(R, 2 * rows);
    accum.DoAddPoint(0, rows - 1);
    EXPECT_EQ(accum.cells[size_t(R) + size_t(half)], 1);
    EXPECT_EQ(accum.cells[size_t(R) + size_t(half + rows - 2)], 1);
    EXPECT_EQ(accum.cells[size_t(R) + size_t(half + rows - 1)], 0);

    // A domain whose distance count leaves int is refused, not wrapped.
    LineHoughAccum hostile(720);
    EXPECT_THROW(hostile.Init(INT_MAX, INT_MAX), std::bad_alloc);
}
