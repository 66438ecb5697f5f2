// Fills of a rasterised area with the pixels of a source image: the source
// is sampled through an affine transform (nearest neighbour or bilinear),
// brought to 8-bit RGBA, its alpha scaled by an opacity, and blended by the
// caller's renderer.
//
// Sources read: gray of 1, 2, 4, 8 and 16 bits per sample (narrow samples
// scaled to 0..255, 16-bit samples by their high byte), RGB and RGBA of 8 or
// 16 bits (16-bit by their high bytes; 16-bit RGBA is read as RGB, so it
// draws opaque). Samples outside the source repeat its edge pixels: the
// pattern is not tiled. Everything is built on the stack for one call; the
// source is only read (decoded first when it is lazily loaded).

#ifndef ONDREL_DRAWING_IMAGE_PATTERN_HPP
#define ONDREL_DRAWING_IMAGE_PATTERN_HPP

#include "drawing/Compositing.hpp"
#include "drawing/Transform.hpp"
#include "drawing/XPath.hpp"

class Image;
class renderer_velt_image;

// Renders what `ras` holds (the area the caller rasterised, with its clip box
// and filling rule) with the pixels of `source`. `mtx` maps destination
// pixels to source pixels (the inverse of what places the source); `filter`
// asks for bilinear sampling, which the identity transform never needs.
// Opacity is clamped to 0..1 (NaN as 0). A source without pixels writes
// "render_solid_image: no image data!", one of another sample layout
// "render_solid_image: unsupported source layout: ..."; either draws nothing.
template <class Renderer>
void render_solid_image_template(ScanlineRasterizer& ras, Renderer& ren, Image& source, double opacity,
                                 const Transform& mtx, bool filter);

extern template void render_solid_image_template(ScanlineRasterizer&, renderer_velt_image&, Image&, double,
                                                 const Transform&, bool);
extern template void render_solid_image_template(ScanlineRasterizer&, renderer_rgba32_straight&, Image&, double,
                                                 const Transform&, bool);
extern template void render_solid_image_template(ScanlineRasterizer&, renderer_rgba32_composite&, Image&, double,
                                                 const Transform&, bool);

#endif
