// In-process bitmaps: the part of the platform's graphics service that images
// and bitmap contexts need, under the platform's names.
//
// Colour spaces, data providers, images and contexts are reference counted:
// a Create function returns an object with one reference, Retain adds one and
// Release drops one (null is allowed and ignored); the object goes when the
// last reference does. An image retains its colour space and data provider,
// so a caller may release its own references to them as soon as the image
// exists. A data provider calls its release callback once, when it goes, with
// the info, data and size it was made with: that is how a pixel buffer handed
// to an image is freed when the last holder lets go.
//
// Colour matching: Linux has no colour-management service behind these
// bitmaps, so the generic gray and RGB spaces are taken as they are and
// drawing between them converts no colours (gray to RGB repeats the level).
// Not thread-safe for one object; different objects are independent.

#ifndef ONDREL_PLATFORM_GRAPHICS_BITMAP_HPP
#define ONDREL_PLATFORM_GRAPHICS_BITMAP_HPP

#include <cstddef>
#include <cstdint>

namespace platform {

struct CGColorSpace;
struct CGDataProvider;
struct CGImage;
struct CGContext;
using CGColorSpaceRef = CGColorSpace*;
using CGDataProviderRef = CGDataProvider*;
using CGImageRef = CGImage*;
using CGContextRef = CGContext*;

struct CGPoint {
    double x, y;
};
struct CGSize {
    double width, height;
};
// In user space: the origin is the lower-left corner and y points up.
struct CGRect {
    CGPoint origin;
    CGSize size;
};
inline CGRect CGRectMake(double x, double y, double width, double height)
{
    return {{x, y}, {width, height}};
}

// Colour spaces by name.
extern const char* const kCGColorSpaceGenericGray;
extern const char* const kCGColorSpaceGenericRGB;

enum CGColorSpaceModel { kCGColorSpaceModelUnknown = -1, kCGColorSpaceModelMonochrome = 0, kCGColorSpaceModelRGB = 1 };

// Null for a name that is not one of the two above.
CGColorSpaceRef CGColorSpaceCreateWithName(const char* name);
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);
CGColorSpaceModel CGColorSpaceGetModel(CGColorSpaceRef space);
size_t CGColorSpaceGetNumberOfComponents(CGColorSpaceRef space);

// Where alpha sits in a pixel, and whether colours are premultiplied by it.
enum CGImageAlphaInfo : uint32_t {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
};

// Bitmap information: the alpha information in the low bits and the byte
// order of 16- and 32-bit units above it (default: big-endian).
using CGBitmapInfo = uint32_t;
constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;
constexpr CGBitmapInfo kCGBitmapByteOrderDefault = 0 << 12;
constexpr CGBitmapInfo kCGBitmapByteOrder16Little = 1 << 12;
constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2 << 12;
constexpr CGBitmapInfo kCGBitmapByteOrder16Big = 3 << 12;
constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 4 << 12;

enum CGColorRenderingIntent {
    kCGRenderingIntentDefault,
    kCGRenderingIntentAbsoluteColorimetric,
    kCGRenderingIntentRelativeColorimetric,
    kCGRenderingIntentPerceptual,
    kCGRenderingIntentSaturation,
};

using CGDataProviderReleaseDataCallback = void (*)(void* info, const void* data, size_t size);

// A provider over `size` bytes at `data`, which stay the caller's until the
// release callback (may be null) is called.
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release);
CGDataProviderRef CGDataProviderRetain(CGDataProviderRef provider);
void CGDataProviderRelease(CGDataProviderRef provider);
const uint8_t* CGDataProviderGetBytePtr(CGDataProviderRef provider);
size_t CGDataProviderGetSize(CGDataProviderRef provider);

// An image over a provider's bytes. Gray takes 1 component, RGB 3, plus one
// for alpha or a skipped byte as the bitmap information says; components of
// 1, 2, 4, 8 or 16 bits (16 only whole pixels, sub-byte only gray without
// alpha). Null when the layout is inconsistent or the provider holds fewer
// than bytesPerRow * height bytes; the provider is then not retained.
// `decode` must be null (decode arrays are not offered).
CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                         CGDataProviderRef provider, const double* decode, bool shouldInterpolate,
                         CGColorRenderingIntent intent);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
CGImageAlphaInfo CGImageGetAlphaInfo(CGImageRef image);
CGDataProviderRef CGImageGetDataProvider(CGImageRef image);

// A context drawing into `data` (bytesPerRow * height bytes, the caller's),
// or into a cleared buffer of its own when `data` is null. Offered layouts,
// 8 bits per component: gray without alpha; RGB with a skipped or
// premultiplied fourth byte, first or last. Null for any other.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
void CGContextRelease(CGContextRef context);
uint8_t* CGBitmapContextGetData(CGContextRef context);

// Draws the image scaled (nearest pixel) into the rectangle: source-over with
// the image's alpha; a skipped byte of the context is set to 255. The first
// row of the context's memory is the top of user space.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);

}  // namespace platform

#endif
