// The apply step: cutting a measured sheet out of its scan.
//
// Nearly straight pages are spared resampling: up to kPlainCutLimit degrees
// the rectangle is copied as it is, up to kShearLimit each row is only shifted
// sideways, and only beyond that is the page rotated bilinearly. Both limits
// are inclusive and compared in the record's single precision, so a record
// of 0.05 or 0.1 degrees takes the cheaper path even though the float lies a
// little above the decimal value; an angle that is not a number is rotated.

#include "deskew/Deskew.hpp"

#include "image/ImageIterator.hpp"
#include "processing/Composition.hpp"
#include "processing/CropRotate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr double kPlainCutLimit = 0.05;
constexpr double kShearLimit = 0.1;
constexpr double kPi = 3.141592653589793;

// White at the full scale of the image's format, opaque for RGBA.
Image::iterator whiteBackground(Image& image)
{
    Image::iterator background(&image, false);
    const int32_t white = image.bps == 16 ? 65535 : 255;
    background.value[0] = background.value[1] = background.value[2] = white;
    background.value[3] = 255;
    return background;
}

// The rectangle copied without resampling. Every byte is first set to 0xff,
// full-scale white in every format, so a rectangle reaching beyond the scan
// shows white there rather than stale memory.
Image* plainCut(Image& image, int x, int y, int width, int height)
{
    auto result = std::make_unique<Image>();
    result->copyMeta(image);
    result->resize(width, height, 0);
    std::memset(result->getRawData(), 0xff, size_t(result->stride()) * size_t(height));
    result->setRawData();
    copy(*result, 0, 0, width, height, image, x, y);
    return result.release();
}

}  // namespace

Image* deskewApply(Image& image, const deskew_rect& rect, bool back)
{
    const Image::iterator background = whiteBackground(image);
    int x = back ? rect.x_back : rect.x;
    const int y = back ? rect.y_back : rect.y;
    const double angle = back ? -double(rect.angle) : double(rect.angle);

    if (rect.width < 1 || rect.height < 1) {
        std::fprintf(stderr, "deskew: invalid size: %d %d\n", rect.width, rect.height);
        auto copied = std::make_unique<Image>();
        *copied = image;
        return copied.release();
    }

    const float magnitude = std::fabs(float(angle));
    if (magnitude <= float(kPlainCutLimit))
        return plainCut(image, x, y, rect.width, rect.height);
    if (magnitude <= float(kShearLimit)) {
        // The shear pivots on the source's bottom row for a positive tangent;
        // moving the start column by as much pivots it on row 0 instead.
        const double t = std::tan(angle / 180 * kPi);
        if (t > 0)
            x = int(std::min<int64_t>(int64_t(x) + int64_t(double(image.h) * std::fabs(t)), INT32_MAX));
        return copy_crop_shear(image, x, y, unsigned(rect.width), unsigned(rect.height), angle, 0.0, background);
    }
    return copy_crop_rotate(image, x, y, unsigned(rect.width), unsigned(rect.height), angle, background);
}

bool deskew(Image& image, int top, int bottom)
{
    const deskew_rect rect = deskewParameters(image, top, bottom);
    std::unique_ptr<Image> result(deskewApply(image, rect, false));
    if (!result)
        return false;
    image.copyTransferOwnership(*result);
    return true;
}
