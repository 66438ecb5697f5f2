// Moving images between Image and the platform's bitmap images.
//
// lumiq2CGImage hands an image's pixel buffer over to a new platform image
// without copying: afterwards the Image keeps its geometry but no pixels, and
// the buffer is freed (through releaseCGData) when the last holder of the
// platform image lets go. cgImage2Lumiq draws a platform image into a new
// Image of 8-bit RGB with a fourth byte and then brings it to the pixel
// format nearest to the source's. Neither function keeps any state.

#ifndef ONDREL_PLATFORM_GRAPHICS_IMAGE_BRIDGE_HPP
#define ONDREL_PLATFORM_GRAPHICS_IMAGE_BRIDGE_HPP

#include "platform/graphics/Bitmap.hpp"

#include "image/Image.hpp"

namespace platform {

// A new Image, owned by the caller, with the platform image's pixels and no
// resolution: gray sources keep their depth (1, 2, 4, 8 or 16 bits), RGB
// becomes 8-bit RGB (16-bit RGB for 16-bit components) and RGB with alpha
// 8-bit RGBA. The platform image is not released. Null for a null image.
Image* cgImage2Lumiq(CGImageRef image);

// A new platform image, owned by the caller (CGImageRelease), over the
// image's pixels, decoded first when the image decodes lazily: the gray space
// for one sample, else RGB; alpha last and not premultiplied for RGBA;
// 16-bit components in the machine's byte order. The Image gives up its
// buffer (it is then marked modified and holds no pixels). Null, with the
// Image untouched, when the image has no pixels or no layout of the eight
// pixel formats.
CGImageRef lumiq2CGImage(Image* image);

// The data-provider release callback of lumiq2CGImage: frees the buffer.
void releaseCGData(void* info, const void* data, size_t size);

}  // namespace platform

#endif
