// Vote accumulator of a Hough transform for straight lines.
//
// Lines are in normal form x cos(theta) + y sin(theta) = rho with theta in
// [0, pi) and signed rho, the origin at the domain's point (0, 0). Calling
// order: construct, Init, any number of DoAddPoint, then read `cells`; a new
// Init with another size, or Clear, starts over. Points must lie inside the
// domain given to Init. Sizes are computed in 64 bits; a domain too large for
// memory throws std::bad_alloc.

#ifndef ONDREL_DESKEW_HOUGH_ACCUM_HPP
#define ONDREL_DESKEW_HOUGH_ACCUM_HPP

#include <vector>

class HoughAccum
{
public:
    virtual ~HoughAccum() = default;
    // Sizes the cells for a width x height domain and clears them; the same
    // size again changes nothing, votes included.
    virtual void Init(int width, int height) = 0;
    // Every cell 0 and no points counted; the size stays.
    virtual void Clear();
    // Adds one point's votes; always true.
    virtual bool DoAddPoint(int x, int y) = 0;

    int width = 0;
    int height = 0;
    // One row of `distanceCount` cells per angle index.
    std::vector<int> cells;
    int distanceCount = 0;
    int pointCount = 0;
};

// Normal-form lines over `angles` angle steps of pi / angles, with Q10
// fixed-point trigonometry: voting is integer only. Distance index d stands
// for rho = d - distanceCount / 2.
class LineHoughAccum : public HoughAccum
{
public:
    explicit LineHoughAccum(int angles);
    void Init(int width, int height) override;
    // Draws the point's sinusoid as a connected staircase: row i gets the
    // cells from the previous angle's distance index up to (not including)
    // its own, so row 0 never gets a vote.
    bool DoAddPoint(int x, int y) override;
    // A cell position as a line: *angle = angleIndex * pi / angles, *distance
    // = distanceIndex - distanceCount / 2 rounded half away from zero.
    virtual void GetEquation(double angleIndex, double distanceIndex, int* distance, double* angle);

    // cos and sin of i * pi / angles, times 1024, truncated toward zero.
    std::vector<int> cosTable;
    std::vector<int> sinTable;
};

#endif
