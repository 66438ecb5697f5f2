// The line Hough accumulator: its tables, sizes, staircase votes and limits.

#include "deskew/HoughAccum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <new>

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

TEST(HoughAccum, VotesFormAStaircaseAcrossTheAngleRows)
{
    LineHoughAccum accum(720);
    accum.Init(100, 100);
    const int R = accum.distanceCount, half = R / 2;

    // The origin lies at distance 0 for every angle: counted, no vote.
    accum.DoAddPoint(0, 0);
    EXPECT_EQ(accum.pointCount, 1);
    EXPECT_TRUE(std::all_of(accum.cells.begin(), accum.cells.end(), [](int c) { return c == 0; }));

    // (0, 99): d(i) = (99 * sin[i] >> 10) + half; row i holds the span
    // from d(i - 1) up to, not including, d(i).
    accum.DoAddPoint(0, 99);
    int previous = half;
    for (int i = 1; i < 720; ++i) {
        const int d = ((99 * accum.sinTable[size_t(i)]) >> 10) + half;
        for (int k = 0; k < R; ++k) {
            const bool inSpan = d > previous ? (k >= previous && k < d) : (k <= previous && k > d);
            ASSERT_EQ(accum.cells[size_t(i * R + k)], inSpan ? 1 : 0) << "row " << i << " cell " << k;
        }
        previous = d;
    }
    // Row 0 never votes.
    for (int k = 0; k < R; ++k)
        EXPECT_EQ(accum.cells[size_t(k)], 0);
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
