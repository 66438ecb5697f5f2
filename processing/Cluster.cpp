// Connected components of an 8-bit gray image, shared by the page analyses.
//
// The fill keeps an explicit stack, so large regions never recurse, and walks
// right along a row without pushing, so a run of pixels costs one push of its
// neighbours above, below and to the left only.

#include "processing/Cluster.hpp"

#include <algorithm>

namespace {

enum Mark : uint8_t { kUntouched = 0, kQueued = 1, kTaken = 2 };

}  // namespace

cluster::cluster(uint8_t* pixels_, uint8_t* visited_, int stride_, int map_width_, int width_, int height_, int x,
                 int y)
    : pixels(pixels_), visited(visited_), stride(stride_), map_width(map_width_), width(width_), height(height_),
      x1(x), y1(y), x2(x), y2(y), anchor(nullptr)
{
}

void cluster::advance(int x, int y, unsigned char lo, unsigned char hi)
{
    auto mark = [&](int px, int py) -> uint8_t& { return visited[int64_t(py) * map_width + px]; };
    auto qualifies = [&](int px, int py) {
        const uint8_t v = pixels[int64_t(py) * stride + px];
        return v >= lo && v <= hi && mark(px, py) == kUntouched;
    };

    std::vector<std::pair<int, int>> stack{{x, y}};
    auto push = [&](int px, int py) {
        if (px < 0 || px >= width || !qualifies(px, py))
            return;
        mark(px, py) = kQueued;
        stack.emplace_back(px, py);
    };

    while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        if (mark(cx, cy) == kTaken)
            continue;
        for (;;) {
            mark(cx, cy) = kTaken;
            points.emplace_back(cx, cy);
            x1 = std::min(x1, cx), x2 = std::max(x2, cx);
            y1 = std::min(y1, cy), y2 = std::max(y2, cy);
            if (cy > 0) {
                push(cx, cy - 1);
                push(cx - 1, cy - 1);
                push(cx + 1, cy - 1);
            }
            if (cy < height - 1) {
                push(cx, cy + 1);
                push(cx - 1, cy + 1);
                push(cx + 1, cy + 1);
            }
            if (cx > 0)
                push(cx - 1, cy);
            if (cx + 1 >= width || !qualifies(cx + 1, cy))
                break;
            ++cx;
        }
    }
}
