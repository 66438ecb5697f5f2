// In-process bitmaps: colour spaces, data providers, images and contexts.
//
// Drawing reads every source pixel as 8-bit colour plus alpha (16-bit
// components by their high byte, sub-byte gray spread over 0..255) and
// composites it source-over onto the context in premultiplied arithmetic,
// which serves opaque contexts (whose colours count as premultiplied by 255)
// and premultiplied ones alike.

#include "platform/graphics/Bitmap.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform {

const char* const kCGColorSpaceGenericGray = "kCGColorSpaceGenericGray";
const char* const kCGColorSpaceGenericRGB = "kCGColorSpaceGenericRGB";

// The count is a plain int that starts at 1 and is changed without a lock, which is why one object
// must not be shared between threads.
struct CGColorSpace {
    int references;
    CGColorSpaceModel model;
};

// The bytes are borrowed, not copied: info, data and size are kept exactly as given so that the
// release callback gets the same values back.
struct CGDataProvider {
    int references;
    void* info;
    const void* data;
    size_t size;
    CGDataProviderReleaseDataCallback release;
};

// CGImageCreate checks these fields against each other and against the provider's size before it
// fills them in. readPixel indexes the provider's bytes with no bounds check of its own, so a
// change to one of them here would have to keep those relations.
struct CGImage {
    int references;
    size_t width, height, bitsPerComponent, bitsPerPixel, bytesPerRow;
    CGColorSpaceRef space;
    CGBitmapInfo bitmapInfo;
    CGDataProviderRef provider;
};

// The context copies the colour model and does not retain the space, so a caller may release the
// space as soon as the context exists. ownsData tells a buffer allocated here from one that
// belongs to the caller.
struct CGContext {
    size_t width, height, bytesPerRow;
    CGColorSpaceModel model;
    CGImageAlphaInfo alpha;
    uint8_t* data;
    bool ownsData;
};

namespace {

// Size checks divide this limit instead of multiplying the sizes, since an overflowing size_t
// product would wrap round and pass.
constexpr size_t kMaxSize = std::numeric_limits<size_t>::max();

// Weights of the gray that an RGB source gives a gray context, in percent.
constexpr unsigned kRedWeight = 30, kGreenWeight = 59, kBlueWeight = 11;

bool alphaFirst(CGImageAlphaInfo a)
{
    return a == kCGImageAlphaPremultipliedFirst || a == kCGImageAlphaFirst || a == kCGImageAlphaNoneSkipFirst;
}

bool alphaSkipped(CGImageAlphaInfo a)
{
    return a == kCGImageAlphaNoneSkipFirst || a == kCGImageAlphaNoneSkipLast;
}

bool alphaPremultiplied(CGImageAlphaInfo a)
{
    return a == kCGImageAlphaPremultipliedFirst || a == kCGImageAlphaPremultipliedLast;
}

// Colour and alpha of one pixel, 8 bits each.
struct Rgba {
    unsigned r, g, b, a;
    bool premultiplied;
};

// Index counts components from the start of the row, not pixels. Sub-byte components are packed
// from the high bit down, and since 1, 2 and 4 divide 8, none straddles two bytes. With 2 bits,
// index 2 and the byte 0x18, the bit offset is 4, the shift is 2 and the value is 2, which spreads
// to 2 * 255 / 3 = 170.
unsigned component(const uint8_t* row, size_t index, size_t bits, bool little)
{
    switch (bits) {
    case 16: {
        const uint8_t* p = row + 2 * index;
        return little ? p[1] : p[0];  // the high byte
    }
    case 8: return row[index];
    default: {
        const size_t bit = index * bits;
        const unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        return v * 255 / ((1u << bits) - 1);
    }
    }
}

// The caller must keep x and y inside the image. A gray level is repeated into all three colours,
// so composite need not know what kind of source it came from.
Rgba readPixel(const CGImage& image, size_t x, size_t y)
{
    const auto* row = static_cast<const uint8_t*>(image.provider->data) + y * image.bytesPerRow;
    const auto alpha = CGImageAlphaInfo(image.bitmapInfo & kCGBitmapAlphaInfoMask);
    const bool little = (image.bitmapInfo & kCGBitmapByteOrderMask) == kCGBitmapByteOrder16Little;
    const size_t colours = image.space->model == kCGColorSpaceModelRGB ? 3 : 1;
    const size_t perPixel = colours + (alpha == kCGImageAlphaNone ? 0 : 1);
    // Index of the pixel's first colour component, past a leading alpha or skipped one: for x = 2
    // in a four-component layout with alpha first, 2 * 4 + 1 = 9.
    const size_t first = x * perPixel + (alphaFirst(alpha) ? 1 : 0);
    Rgba p;
    p.r = component(row, first, image.bitsPerComponent, little);
    p.g = colours == 3 ? component(row, first + 1, image.bitsPerComponent, little) : p.r;
    p.b = colours == 3 ? component(row, first + 2, image.bitsPerComponent, little) : p.r;
    p.a = 255;
    // A skipped component is not read, and the pixel stays opaque at 255. Real alpha sits either
    // at the pixel's start or right after its colours.
    if (alpha != kCGImageAlphaNone && !alphaSkipped(alpha))
        p.a = component(row, alphaFirst(alpha) ? x * perPixel : first + colours, image.bitsPerComponent, little);
    p.premultiplied = alphaPremultiplied(alpha);
    return p;
}

// Adding 127 rounds to the nearest level instead of down. For c = 200 and a = 128 the result is
// 25727 / 255 = 100, and for a = 255 c comes back unchanged.
unsigned premultiply(unsigned c, unsigned a)
{
    return (c * a + 127) / 255;
}

// Source-over of a pixel onto a context pixel.
void composite(const CGContext& c, uint8_t* pixel, const Rgba& s)
{
    // The share of the context's pixel that stays: 0 under an opaque source, which replaces it,
    // and 255 under a transparent one, which leaves it as it was.
    const unsigned keep = 255 - s.a;
    auto over = [&](unsigned source, uint8_t& dest) {
        const unsigned sc = s.premultiplied ? source : premultiply(source, s.a);
        // The clamp matters for a source marked premultiplied whose colour exceeds its alpha.
        // Colour 200 with alpha 100 over 255 gives 200 + 155 = 355, which would wrap to 99 in a
        // byte.
        dest = uint8_t(std::min(255u, sc + (dest * keep + 127) / 255));
    };
    if (c.model == kCGColorSpaceModelMonochrome) {
        // The weights add up to 100, so a gray source, with three equal components, keeps its
        // exact level. The sum is linear, so it holds for premultiplied colours too.
        const unsigned gray = (kRedWeight * s.r + kGreenWeight * s.g + kBlueWeight * s.b) / 100;
        over(gray, pixel[0]);
        return;
    }
    const bool first = alphaFirst(c.alpha);
    uint8_t* colour = pixel + (first ? 1 : 0);
    uint8_t& alpha = pixel[first ? 0 : 3];
    over(s.r, colour[0]);
    over(s.g, colour[1]);
    over(s.b, colour[2]);
    // Alpha accumulates by the same formula as the colours: 128 over 128 gives 128 + 64 = 192.
    alpha = alphaSkipped(c.alpha) ? 255 : uint8_t(s.a + (alpha * keep + 127) / 255);
}

}  // namespace

CGColorSpaceRef CGColorSpaceCreateWithName(const char* name)
{
    if (!name)
        return nullptr;
    if (std::strcmp(name, kCGColorSpaceGenericGray) == 0)
        return new CGColorSpace{1, kCGColorSpaceModelMonochrome};
    if (std::strcmp(name, kCGColorSpaceGenericRGB) == 0)
        return new CGColorSpace{1, kCGColorSpaceModelRGB};
    return nullptr;
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space)
{
    if (space)
        ++space->references;
    return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    // Null is tested before the count is touched, and the object goes when the count reaches 0.
    if (space && --space->references == 0)
        delete space;
}

CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space)
{
    return space ? space->model : kCGColorSpaceModelUnknown;
}

size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space)
{
    return !space ? 0 : space->model == kCGColorSpaceModelRGB ? 3 : 1;
}

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release)
{
    return new CGDataProvider{1, info, data, size, release};
}

CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider)
{
    if (provider)
        ++provider->references;
    return provider;
}

void CGDataProviderRelease(CGDataProviderRef provider)
{
    if (!provider || --provider->references > 0)
        return;
    // The callback runs before the delete because its arguments are read from the provider.
    if (provider->release)
        provider->release(provider->info, provider->data, provider->size);
    delete provider;
}

const uint8_t* CGDataProviderGetBytePtr(CGDataProviderRef provider)
{
    return provider ? static_cast<const uint8_t*>(provider->data) : nullptr;
}

size_t CGDataProviderGetSize(CGDataProviderRef provider)
{
    return provider ? provider->size : 0;
}

// Every check comes before the first retain, so a refused image leaves the caller's references as
// they were. The last two parameters are ignored: drawing takes the nearest pixel whatever they
// say.
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                         CGDataProviderRef provider, const double* decode, bool, CGColorRenderingIntent)
{
    if (!space || !provider || !provider->data || decode || width == 0 || height == 0)
        return nullptr;
    const auto alpha = CGImageAlphaInfo(bitmapInfo & kCGBitmapAlphaInfoMask);
    if (alpha > kCGImageAlphaNoneSkipFirst)
        return nullptr;  // alpha-only images are not offered
    const size_t colours = space->model == kCGColorSpaceModelRGB ? 3 : 1;
    const size_t perPixel = colours + (alpha == kCGImageAlphaNone ? 0 : 1);
    const size_t bpc = bitsPerComponent;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
        return nullptr;
    // Below 8 bits a pixel must be a single gray component; RGB and gray with alpha are refused.
    if (bpc < 8 && perPixel != 1)
        return nullptr;
    if (bitsPerPixel != perPixel * bpc)
        return nullptr;
    // The first test keeps width * bitsPerPixel + 7 from overflowing in the second, which rounds a
    // row up to whole bytes: 10 pixels of 1 bit need 2.
    if (width > (kMaxSize - 7) / bitsPerPixel || bytesPerRow < (width * bitsPerPixel + 7) / 8)
        return nullptr;
    // Dividing avoids the overflow of bytesPerRow * height, and height is known not to be 0 here.
    // With 100 bytes and 3 rows the limit is 33, as 34 would need 102. The last row must have its
    // padding too.
    if (bytesPerRow > provider->size / height)
        return nullptr;
    return new CGImage{1,     width, height, bpc, bitsPerPixel, bytesPerRow, CGColorSpaceRetain(space), bitmapInfo,
                       CGDataProviderRetain(provider)};
}

CGImageRef CGImageRetain(CGImageRef image)
{
    if (image)
        ++image->references;
    return image;
}

void CGImageRelease(CGImageRef image)
{
    if (!image || --image->references > 0)
        return;
    // These give back the two references taken in CGImageCreate; dropping the provider's may run
    // its release callback and free the pixels.
    CGColorSpaceRelease(image->space);
    CGDataProviderRelease(image->provider);
    delete image;
}

size_t CGImageGetWidth(CGImageRef image)
{
    return image ? image->width : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image ? image->height : 0;
}

size_t CGImageGetBitsPerComponent(CGImageRef image)
{
    return image ? image->bitsPerComponent : 0;
}

size_t CGImageGetBitsPerPixel(CGImageRef image)
{
    return image ? image->bitsPerPixel : 0;
}

size_t CGImageGetBytesPerRow(CGImageRef image)
{
    return image ? image->bytesPerRow : 0;
}

// The space is returned without a new reference, so it must be retained by a caller that keeps it
// longer than the image.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image)
{
    return image ? image->space : nullptr;
}

CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image)
{
    return image ? image->bitmapInfo : 0;
}

CGImageAlphaInfo CGImageGetAlphaInfo(CGImageRef image)
{
    return image ? CGImageAlphaInfo(image->bitmapInfo & kCGBitmapAlphaInfoMask) : kCGImageAlphaNone;
}

// Borrowed from the image, like the colour space.
CGDataProviderRef CGImageGetDataProvider(CGImageRef image)
{
    return image ? image->provider : nullptr;
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo)
{
    if (!space || bitsPerComponent != 8 || width == 0 || height == 0)
        return nullptr;
    const auto alpha = CGImageAlphaInfo(bitmapInfo & kCGBitmapAlphaInfoMask);
    const auto order = bitmapInfo & kCGBitmapByteOrderMask;
    // composite writes single bytes at fixed places, so just the orders that leave a pixel's bytes
    // in memory order are accepted.
    if (order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Big)
        return nullptr;
    size_t perPixel;
    if (space->model == kCGColorSpaceModelMonochrome) {
        if (alpha != kCGImageAlphaNone)
            return nullptr;
        perPixel = 1;
    } else {
        // Straight alpha is refused because composite stores premultiplied colours, and RGB
        // without a fourth byte because a pixel is taken to be 4 bytes wide.
        if (!alphaSkipped(alpha) && !alphaPremultiplied(alpha))
            return nullptr;
        perPixel = 4;
    }
    if (width > kMaxSize / perPixel || bytesPerRow < width * perPixel || bytesPerRow > kMaxSize / height)
        return nullptr;
    bool owns = false;
    if (!data) {
        // The buffer must start cleared because drawing blends with what is already there.
        data = std::calloc(height, bytesPerRow);
        if (!data)
            return nullptr;
        owns = true;
    }
    return new CGContext{width, height, bytesPerRow, space->model, alpha, static_cast<uint8_t*>(data), owns};
}

void CGContextRelease(CGContextRef context)
{
    if (!context)
        return;
    if (context->ownsData)
        std::free(context->data);
    delete context;
}

uint8_t* CGBitmapContextGetData(CGContextRef context)
{
    return context ? context->data : nullptr;
}

// Works backwards from the context: each pixel whose centre lies in the rectangle looks up the
// source pixel under it, so scaling up leaves no gaps. Parts of the rectangle outside the context
// are simply not visited.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image)
{
    // Written as a negated comparison so that a NaN width or height is refused along with zero and
    // negative ones.
    if (!context || !image || !(rect.size.width > 0) || !(rect.size.height > 0))
        return;
    const CGContext& c = *context;
    const size_t perPixel = c.model == kCGColorSpaceModelRGB ? 4 : 1;
    const double x0 = rect.origin.x, y0 = rect.origin.y, w = rect.size.width, h = rect.size.height;
    for (size_t my = 0; my < c.height; ++my) {
        // Row my of memory covers user y from height - my - 1 to height - my.
        const double uy = double(c.height - my) - 0.5;
        // The range includes its lower edge and excludes its upper one, so two rectangles that
        // share an edge do not both draw a pixel centred on it.
        if (uy < y0 || uy >= y0 + h)
            continue;
        // Measured down from the rectangle's top, because image rows run downwards while user y
        // points up. With 2 image rows drawn over 4 context rows, my = 0 gives 0.25, so row 0, and
        // my = 2 gives 1.25, so row 1.
        const double fy = std::floor((y0 + h - uy) / h * double(image->height));
        // A centre exactly on the lower edge gives the image's height, one past the last row, and
        // the clamp brings it back.
        const size_t sy = size_t(std::min(std::max(fy, 0.0), double(image->height - 1)));
        uint8_t* row = c.data + my * c.bytesPerRow;
        for (size_t mx = 0; mx < c.width; ++mx) {
            const double ux = double(mx) + 0.5;
            if (ux < x0 || ux >= x0 + w)
                continue;
            const double fx = std::floor((ux - x0) / w * double(image->width));
            const size_t sx = size_t(std::min(std::max(fx, 0.0), double(image->width - 1)));
            composite(c, row + mx * perPixel, readPixel(*image, sx, sy));
        }
    }
}

}  // namespace platform
