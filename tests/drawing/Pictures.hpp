// Small pictures for the drawing tests: blank images of any format, pixel
// probes through the run-time cursor, PNM bytes for the judges, and shapes
// rendered from a rasteriser.

#ifndef ONDREL_TESTS_DRAWING_PICTURES_HPP
#define ONDREL_TESTS_DRAWING_PICTURES_HPP

#include "drawing/ImageRenderer.hpp"
#include "image/ImageIterator.hpp"

#include <agg_renderer_scanline.h>
#include <agg_scanline_p.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace pictures {

struct Format {
    const char* name;
    int spp, bps;
};

// The eight pixel formats.
inline constexpr Format kFormats[] = {
    {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
    {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16},
};

inline Image blank(int w, int h, int spp, int bps, uint8_t fill = 0)
{
    Image image;
    image.spp = uint8_t(spp), image.bps = uint8_t(bps);
    image.resize(w, h);
    std::fill(image.getRawData(), image.getRawData() + uint64_t(image.stride()) * h, fill);
    image.modified = false;
    return image;
}

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

// Channels as stored (gray repeated), alpha of RGBA8 or the format's maximum.
inline Pixel pixel(Image& image, int x, int y)
{
    Image::iterator it = Image::iterator(&image, false).at(x, y);
    *it;
    Pixel p{};
    it.getRGB(p.r, p.g, p.b);
    p.a = it.getA();
    return p;
}

// The image as binary PGM or PPM (8-bit gray or RGB images only).
inline std::string pnm(Image& image)
{
    const bool colour = image.spp >= 3;
    std::string out = std::string(colour ? "P6\n" : "P5\n") + std::to_string(image.w) + " " +
                      std::to_string(image.h) + "\n255\n";
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x) {
            const Pixel p = pixel(image, x, y);
            if (colour)
                out += char(p.r), out += char(p.g), out += char(p.b);
            else
                out += char(p.r);
        }
    return out;
}

// Renders what a rasteriser holds in opaque black onto the image.
template <class Rasterizer>
void renderBlack(Rasterizer& ras, Image& image)
{
    renderer_velt_image base(image);
    agg::renderer_scanline_aa_solid<renderer_velt_image> solid(base);
    solid.color(agg::rgba8(0, 0, 0, 255));
    agg::scanline_p8 sl;
    agg::render_scanlines(ras, sl, solid);
}

}  // namespace pictures

#endif
