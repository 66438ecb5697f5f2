// Moving images between Image and the platform's bitmap images.

#include "platform/graphics/ImageBridge.hpp"

#include "image/Colorspace.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// Threshold for the 1-bit result of a bilevel source.
constexpr uint8_t kThreshold = 127;

// The pixel format nearest to a platform image's layout. Layouts without a
// pixel format of their own (gray with alpha, 16-bit RGBA, 5-bit RGB) go to
// the nearest 8-bit one.
void nearestFormat(CGImageRef source, int& spp, int& bps)
{
    const size_t bpc = CGImageGetBitsPerComponent(source);
    const size_t samples = bpc ? CGImageGetBitsPerPixel(source) / bpc : 0;
    if (samples >= 3) {
        spp = samples >= 4 ? 4 : 3;
        bps = spp == 3 && bpc == 16 ? 16 : 8;
        return;
    }
    spp = 1;
    bps = bpc == 1 || bpc == 2 || bpc == 4 || bpc == 16 ? int(bpc) : 8;
}

}  // namespace

Image* cgImage2Lumiq(CGImageRef source)
{
    if (!source)
        return nullptr;
    auto image = std::make_unique<Image>();
    image->setResolution(0, 0);
    image->bps = 8;
    image->spp = 4;
    image->resize(int(CGImageGetWidth(source)), int(CGImageGetHeight(source)));

    // Translucent sources are drawn over black, and a context that cannot
    // be made leaves black rather than whatever the allocator left.
    std::memset(image->getRawData(), 0, size_t(image->stride()) * size_t(image->h));
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    CGContextRef context = CGBitmapContextCreate(image->getRawData(), size_t(image->w), size_t(image->h), 8,
                                                 image->stride(), space, kCGImageAlphaNoneSkipLast);
    CGColorSpaceRelease(space);
    if (context) {
        CGContextDrawImage(context, CGRectMake(0, 0, image->w, image->h), source);
        CGContextRelease(context);
    }
    image->setRawData();

    int spp, bps;
    nearestFormat(source, spp, bps);
    // RGBA with a skipped byte goes through 8-bit RGB first: the converters
    // reach 16-bit targets only from there.
    if (spp != 4)
        colorspace_convert(*image, 3, 8, kThreshold);
    colorspace_convert(*image, spp, bps, kThreshold);
    return image.release();
}

CGImageRef lumiq2CGImage(Image* image)
{
    if (!image || !isPixelFormat(*image) || !image->getRawData())
        return nullptr;
    uint8_t* pixels = image->getRawData();
    const size_t bytesPerRow = image->stride();
    const size_t size = bytesPerRow * size_t(image->h);

    CGColorSpaceRef space =
        CGColorSpaceCreateWithName(image->spp == 1 ? kCGColorSpaceGenericGray : kCGColorSpaceGenericRGB);
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, pixels, size, releaseCGData);
    CGBitmapInfo info = image->spp == 4 ? kCGImageAlphaLast : kCGImageAlphaNone;
    if (image->bps > 8)
        info |= std::endian::native == std::endian::little ? kCGBitmapByteOrder16Little : kCGBitmapByteOrder16Big;
    CGImageRef result = CGImageCreate(size_t(image->w), size_t(image->h), image->bps,
                                      size_t(image->spp) * image->bps, bytesPerRow, space, info, provider, nullptr,
                                      false, kCGRenderingIntentDefault);
    CGColorSpaceRelease(space);
    // The image holds the provider now; without an image this frees the buffer.
    CGDataProviderRelease(provider);
    image->setRawDataWithoutDelete(nullptr);
    return result;
}

void releaseCGData(void*, const void* data, size_t)
{
    std::free(const_cast<void*>(data));
}

}  // namespace platform
