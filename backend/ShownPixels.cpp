// Images turned into the pixels views show.

#include "backend/ShownPixels.hpp"

#include "image/Colorspace.hpp"

#include <cstring>

// Converts a copy, so the caller's image keeps its own pixel format, and returns separately owned
// bytes.
std::shared_ptr<const platform::RgbaPixels> shownPixelsOf(const Image& image)
{
    if (image.w <= 0 || image.h <= 0)
        return nullptr;
    Image rgba;
    rgba = image;
    colorspace_by_name(rgba, "rgba8");
    auto pixels = std::make_shared<platform::RgbaPixels>();
    pixels->width = rgba.w;
    pixels->height = rgba.h;
    const std::size_t row = std::size_t(rgba.w) * 4;
    pixels->bytes.resize(row * std::size_t(rgba.h));
    // Copied row by row since stride() may exceed the packed row: 100 pixels take 400 bytes here.
    for (int y = 0; y < rgba.h; ++y)
        std::memcpy(pixels->bytes.data() + row * std::size_t(y), rgba.getRawData() + std::size_t(y) * rgba.stride(), row);
    return pixels;
}
