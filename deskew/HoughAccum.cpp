// Vote accumulator of a Hough transform for straight lines.
//
// The trigonometry is done once per size in two Q10 tables; a vote is two
// multiplications, a shift and increments. Products are taken in 64 bits: a
// row index times 1024 leaves 32 bits for images past two million rows, and
// the cell count leaves them for diagonals past 1.5 million pixels.

#include "deskew/HoughAccum.hpp"

#include <cmath>
#include <cstdint>
#include <new>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kFixedShift = 10;  // the tables hold values times 1024
constexpr double kFixedOne = 1 << kFixedShift;

}  // namespace

void HoughAccum::Clear()
{
    for (int& cell : cells)
        cell = 0;
    pointCount = 0;
}

LineHoughAccum::LineHoughAccum(int angles) : cosTable(size_t(angles > 0 ? angles : 0)), sinTable(cosTable.size()) {}

void LineHoughAccum::Init(int w, int h)
{
    if (w == width && h == height)
        return;
    const double diagonal = std::trunc(std::sqrt(double(h) * double(h) + double(w) * double(w)));
    // Twice the diagonal must stay an int, and the cells must be countable.
    if (!(diagonal * 2 <= double(INT32_MAX)))
        throw std::bad_alloc();
    const int count = 2 * int(diagonal);
    cells.assign(size_t(count) * cosTable.size(), 0);
    width = w;
    height = h;
    distanceCount = count;
    const size_t n = cosTable.size();
    for (size_t i = 0; i < n; ++i) {
        const double theta = double(i) * kPi / double(n);
        cosTable[i] = int(std::cos(theta) * kFixedOne);
        sinTable[i] = int(std::sin(theta) * kFixedOne);
    }
    Clear();
}

bool LineHoughAccum::DoAddPoint(int x, int y)
{
    const int64_t half = distanceCount / 2;
    const size_t n = cosTable.size();
    auto distanceIndex = [&](size_t i) {
        // Arithmetic shift: the division by 1024 rounds toward minus infinity.
        return ((int64_t(y) * sinTable[i] + int64_t(x) * cosTable[i]) >> kFixedShift) + half;
    };
    if (n > 0) {
        int64_t prev = distanceIndex(0);
        for (size_t i = 0; i < n; ++i) {
            const int64_t d = distanceIndex(i);
            if (d >= 0 && d < distanceCount && d != prev) {
                int* row = cells.data() + i * size_t(distanceCount);
                const int64_t step = d > prev ? 1 : -1;
                // prev may lie outside after an out-of-range angle: only cells
                // inside the row are counted.
                for (int64_t k = prev; k != d; k += step)
                    if (k >= 0 && k < distanceCount)
                        ++row[k];
            }
            prev = d;
        }
    }
    ++pointCount;
    return true;
}

void LineHoughAccum::GetEquation(double angleIndex, double distanceIndex, int* distance, double* angle)
{
    *angle = angleIndex * kPi / double(cosTable.size());
    *distance = int(std::round(distanceIndex - double(distanceCount / 2)));
}
