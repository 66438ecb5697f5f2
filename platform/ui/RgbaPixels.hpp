// The pixels a view shows of the program's own images (a page, a device's
// icon): what a presenter needs to draw them, whatever the image's format.

#ifndef ONDREL_PLATFORM_UI_RGBA_PIXELS_HPP
#define ONDREL_PLATFORM_UI_RGBA_PIXELS_HPP

#include <cstdint>
#include <vector>

namespace platform {

// 8-bit RGBA pixels, rows packed and top row first; a pixel's colour is not
// premultiplied by its alpha.
struct RgbaPixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
};

}  // namespace platform

#endif
