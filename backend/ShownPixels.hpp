// An image as the interface shows it: 8-bit RGBA pixels for a view (a page
// in the preview, a device's icon in a back-end's table), for the
// application's windows and the back-ends' own.

#ifndef ONDREL_BACKEND_SHOWN_PIXELS_HPP
#define ONDREL_BACKEND_SHOWN_PIXELS_HPP

#include "image/Image.hpp"
#include "platform/ui/RgbaPixels.hpp"

#include <memory>

// The image as 8-bit RGBA (a 1-bit image's set bits white, alpha opaque
// unless the image has its own); null for an image without pixels.
std::shared_ptr<const platform::RgbaPixels> shownPixelsOf(const Image& image);

#endif
