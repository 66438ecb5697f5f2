// The bitmap model and the bridge between Image and platform images: layouts,
// the buffer hand-over (leaks and double frees show under the sanitizers),
// drawing and round trips of every pixel format.

#include "platform/graphics/Bitmap.hpp"
#include "platform/graphics/ImageBridge.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace platform;

namespace {

// Checks conversion in both directions between Image and CGImage, together with the providers,
// colour spaces and bitmap contexts it rests on. Tests fill an Image through patterned() or wrap a
// malloc'd buffer in a data provider, convert or draw it, then compare raw bytes. rows() makes two
// images comparable when their rows end in unused bits. Ownership runs from buffer to provider to
// image, so a test drops its own provider reference once the image exists, and the release
// callback runs with the last holder. The releases counter is file-wide state that the lifetime
// test resets before use.
struct Format {
    const char* name;
    int spp, bps;
};

// The round-trip test walks this table, so a layout added here is covered there; gray2 and gray4
// are tested nowhere else in this file.
const Format kFormats[] = {{"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
                           {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16}};

// Fills every byte up to the stride, padding included, with a repeatable sequence: byte 7 is 7 *
// 37 + 7 / 7 = 260, stored as 4. The i / 7 term keeps the values from repeating every 256 bytes,
// so shifted or swapped rows show up.
Image patterned(int w, int h, int spp, int bps)
{
    Image image;
    image.spp = uint8_t(spp), image.bps = uint8_t(bps);
    image.resize(w, h);
    uint8_t* p = image.getRawData();
    for (size_t i = 0; i < size_t(image.stride()) * size_t(h); ++i)
        p[i] = uint8_t(i * 37 + i / 7);
    // The step of 4 runs on across row ends, so it needs 8-bit samples and a stride that is a
    // multiple of 4.
    if (spp == 4)  // alpha opaque: the drawing composites, only opaque pixels survive unchanged
        for (size_t i = 3; i < size_t(image.stride()) * size_t(h); i += 4)
            p[i] = 255;
    return image;
}

// The meaningful bytes of every row (the unused low bits of a row's last
// byte cleared).
std::vector<uint8_t> rows(const Image& image)
{
    std::vector<uint8_t> out;
    const size_t fill = image.stridefill();
    // Zero means the last byte is full. For 17 pixels of gray1 it is 17 % 8 = 1 and the mask
    // becomes 0x80; for gray4 it is 68 % 8 = 4 and the mask 0xF0.
    const unsigned usedBits = unsigned(size_t(image.w) * image.spp * image.bps % 8);
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* row = image.getRawData() + size_t(y) * image.stride();
        out.insert(out.end(), row, row + fill);
        // With usedBits at 0 the shift would be by 8 and the mask 0, wiping a byte that is all
        // pixels.
        if (usedBits)
            out.back() &= uint8_t(0xFF << (8 - usedBits));
    }
    return out;
}

// Lets unique_ptr drop one reference instead of calling delete, so a buffer shared with another
// holder survives the handle.
struct ImageReleaser {
    void operator()(CGImage* image) const { CGImageRelease(image); }
};
using ImageHolder = std::unique_ptr<CGImage, ImageReleaser>;

int releases = 0;
// Frees the buffer as well as counting, so a provider that released twice would be a double free
// and not just a wrong count.
void countRelease(void*, const void* data, size_t)
{
    ++releases;
    std::free(const_cast<void*>(data));
}

}  // namespace

TEST(GraphicsBridge, ImagesBecomePlatformImagesOverTheSameBuffer)
{
    struct Case {
        const char* format;
        int spp, bps;
        CGColorSpaceModel model;
        CGImageAlphaInfo alpha;
        bool sixteen;
    } const cases[] = {
        {"gray1", 1, 1, kCGColorSpaceModelMonochrome, kCGImageAlphaNone, false},
        {"gray8", 1, 8, kCGColorSpaceModelMonochrome, kCGImageAlphaNone, false},
        {"gray16", 1, 16, kCGColorSpaceModelMonochrome, kCGImageAlphaNone, true},
        {"rgb8", 3, 8, kCGColorSpaceModelRGB, kCGImageAlphaNone, false},
        {"rgba8", 4, 8, kCGColorSpaceModelRGB, kCGImageAlphaLast, false},
        {"rgb16", 3, 16, kCGColorSpaceModelRGB, kCGImageAlphaNone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Thirteen pixels do not fill whole bytes at 1 bit per sample, which puts a partly used
        // byte at the end of each gray1 row.
        Image image = patterned(13, 5, c.spp, c.bps);
        image.setCodec(nullptr);
        // Cleared so that the later check proves the conversion itself set it.
        image.modified = false;
        // Address and stride are taken beforehand because a successful conversion leaves the Image
        // without its buffer.
        const uint8_t* buffer = image.getRawData();
        const uint32_t stride = image.stride();
        ImageHolder platformImage(lumiq2CGImage(&image));
        ASSERT_TRUE(platformImage);
        EXPECT_EQ(image.getRawData(), nullptr);
        EXPECT_TRUE(image.modified);
        EXPECT_EQ(image.w, 13);
        EXPECT_EQ(image.h, 5);

        CGImageRef p = platformImage.get();
        // The same address means the pixels were handed over, not copied; the provider's size must
        // then cover all five rows with their padding.
        EXPECT_EQ(CGDataProviderGetBytePtr(CGImageGetDataProvider(p)), buffer);
        EXPECT_EQ(CGDataProviderGetSize(CGImageGetDataProvider(p)), size_t(stride) * 5);
        EXPECT_EQ(CGImageGetWidth(p), 13u);
        EXPECT_EQ(CGImageGetBitsPerComponent(p), size_t(c.bps));
        EXPECT_EQ(CGImageGetBitsPerPixel(p), size_t(c.bps * c.spp));
        EXPECT_EQ(CGImageGetBytesPerRow(p), stride);
        EXPECT_EQ(CGColorSpaceGetModel(CGImageGetColorSpace(p)), c.model);
        EXPECT_EQ(CGImageGetAlphaInfo(p), c.alpha);
        // The bitmap info also carries the alpha setting, so the byte order has to be masked out
        // before comparing.
        const CGBitmapInfo order = CGImageGetBitmapInfo(p) & kCGBitmapByteOrderMask;
        // 16-bit samples lie in the machine's own order and the platform image has to say so; for
        // 8 bits and fewer the default order is expected.
        if (c.sixteen)
            EXPECT_EQ(order, std::endian::native == std::endian::little ? kCGBitmapByteOrder16Little
                                                                         : kCGBitmapByteOrder16Big);
        else
            EXPECT_EQ(order, kCGBitmapByteOrderDefault);
    }
}

TEST(GraphicsBridge, EveryFormatRoundTrips)
{
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.name);
        Image original = patterned(17, 6, f.spp, f.bps);
        Image image;
        // The copy is converted and loses its buffer; original has to keep its own for the
        // comparison at the end.
        image = original;
        // A non-zero resolution going in makes the zeros checked below meaningful: the platform
        // image does not carry it.
        image.setResolution(300, 300);
        ImageHolder platformImage(lumiq2CGImage(&image));
        ASSERT_TRUE(platformImage);
        std::unique_ptr<Image> back(cgImage2Lumiq(platformImage.get()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->spp, f.spp);
        EXPECT_EQ(back->bps, f.bps);
        EXPECT_EQ(back->xres, 0);
        EXPECT_EQ(back->yres, 0);
        // The drawing runs through 8-bit components: 16-bit samples come
        // back as their high byte spread over 16 bits.
        if (f.bps == 16) {
            // For example 0x1234 becomes 0x12 * 257 = 0x1212. The loop ignores the stride, so it
            // counts on 16-bit rows without padding.
            uint16_t* samples = reinterpret_cast<uint16_t*>(original.getRawData());
            for (size_t i = 0; i < size_t(original.w) * original.h * original.spp; ++i)
                samples[i] = uint16_t((samples[i] >> 8) * 257);
        }
        EXPECT_TRUE(rows(*back) == rows(original));
    }
}

TEST(GraphicsBridge, OneBitGrayKeepsSetBitsWhite)
{
    Image image;
    image.spp = 1, image.bps = 1;
    image.resize(8, 1);
    // The leftmost pixel is the highest bit. Drawing into an 8-bit context gives each pixel its
    // own byte: 255 for the set bit, 0 for a clear one.
    image.getRawData()[0] = 0x80;  // only the first pixel white
    ImageHolder platformImage(lumiq2CGImage(&image));
    ASSERT_TRUE(platformImage);

    CGColorSpaceRef gray = CGColorSpaceCreateWithName(kCGColorSpaceGenericGray);
    // With no memory passed in, the context provides its own, so the result must be read before
    // the context is released.
    CGContextRef context = CGBitmapContextCreate(nullptr, 8, 1, 8, 8, gray, kCGImageAlphaNone);
    CGColorSpaceRelease(gray);
    ASSERT_TRUE(context);
    CGContextDrawImage(context, CGRectMake(0, 0, 8, 1), platformImage.get());
    EXPECT_EQ(CGBitmapContextGetData(context)[0], 255);
    EXPECT_EQ(CGBitmapContextGetData(context)[1], 0);
    CGContextRelease(context);
}

TEST(GraphicsBridge, PlatformImagesBecomeImages)
{
    // 24-bit RGB made by hand, as a platform image reader would give it.
    auto* bytes = static_cast<uint8_t*>(std::malloc(2 * 3 * 2));
    const uint8_t pixels[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    std::memcpy(bytes, pixels, sizeof pixels);
    CGColorSpaceRef rgb = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes, sizeof pixels, releaseCGData);
    ImageHolder source(CGImageCreate(2, 2, 8, 24, 6, rgb, kCGImageAlphaNone, provider, nullptr, false,
                                     kCGRenderingIntentDefault));
    // The image holds the provider from here on; keeping this reference as well would leak the
    // buffer.
    CGDataProviderRelease(provider);
    ASSERT_TRUE(source);
    std::unique_ptr<Image> image(cgImage2Lumiq(source.get()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->spp, 3);
    EXPECT_EQ(image->bps, 8);
    EXPECT_EQ(image->xres, 0);
    // One comparison over all 12 bytes also demands rows of exactly 6 bytes, without padding.
    EXPECT_EQ(0, std::memcmp(image->getRawData(), pixels, sizeof pixels));

    // Straight alpha composites over black; the result is opaque RGBA.
    const uint8_t translucent[] = {200, 100, 50, 128};
    auto* alphaBytes = static_cast<uint8_t*>(std::malloc(4));
    std::memcpy(alphaBytes, translucent, 4);
    provider = CGDataProviderCreateWithData(nullptr, alphaBytes, 4, releaseCGData);
    ImageHolder withAlpha(CGImageCreate(1, 1, 8, 32, 4, rgb, kCGImageAlphaLast, provider, nullptr, false,
                                        kCGRenderingIntentDefault));
    CGDataProviderRelease(provider);
    // Released only now because both source images are created with this colour space.
    CGColorSpaceRelease(rgb);
    ASSERT_TRUE(withAlpha);
    image.reset(cgImage2Lumiq(withAlpha.get()));
    ASSERT_EQ(image->spp, 4);
    const uint8_t* p = image->getRawData();
    EXPECT_EQ(p[0], 100);  // 200 * 128 / 255
    EXPECT_EQ(p[1], 50);
    EXPECT_EQ(p[2], 25);
    EXPECT_EQ(p[3], 255);

    EXPECT_EQ(cgImage2Lumiq(nullptr), nullptr);
}

// Follows the reference count: creation gives 1, the retain 2, the first release 1 with the bytes
// still readable, the second 0, which runs the callback exactly once.
TEST(GraphicsBridge, BufferLivesAsLongAsItsLastHolder)
{
    releases = 0;
    auto* bytes = static_cast<uint8_t*>(std::malloc(4));
    std::memset(bytes, 7, 4);
    CGColorSpaceRef gray = CGColorSpaceCreateWithName(kCGColorSpaceGenericGray);
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes, 4, countRelease);
    CGImageRef image = CGImageCreate(2, 2, 8, 8, 2, gray, kCGImageAlphaNone, provider, nullptr, false,
                                     kCGRenderingIntentDefault);
    ASSERT_TRUE(image);
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(gray);
    CGImageRetain(image);
    CGImageRelease(image);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(CGDataProviderGetBytePtr(CGImageGetDataProvider(image))[3], 7);
    CGImageRelease(image);
    EXPECT_EQ(releases, 1);
}

TEST(GraphicsBridge, RefusedLayoutsLeakNothing)
{
    // An image that cannot be made: releasing the provider frees the buffer.
    CGColorSpaceRef rgb = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    // Each case asks for a 2 x 2 image over 16 bytes. Rows of 9 bytes would need 18, and two
    // 24-bit pixels need 6 bytes where a row offers 5.
    struct Case {
        const char* why;
        size_t bpc, bpp, bytesPerRow;
        CGBitmapInfo info;
    } const cases[] = {
        {"3 bits per component", 3, 9, 8, kCGImageAlphaNone},
        {"bits per pixel do not match", 8, 32, 8, kCGImageAlphaNone},
        {"rows longer than the data", 8, 24, 9, kCGImageAlphaNone},
        {"rows too short", 8, 24, 5, kCGImageAlphaNone},
        {"sub-byte RGB", 4, 12, 8, kCGImageAlphaNone},
        {"alpha only", 8, 32, 8, kCGImageAlphaOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        void* bytes = std::malloc(16);
        CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes, 16, releaseCGData);
        EXPECT_EQ(CGImageCreate(2, 2, c.bpc, c.bpp, c.bytesPerRow, rgb, c.info, provider, nullptr, false,
                                kCGRenderingIntentDefault),
                  nullptr);
        // A refused creation must not have kept or dropped a reference: this release is the one
        // that frees the buffer, once.
        CGDataProviderRelease(provider);
    }
    // Two pixels of four 16-bit components fit the 16-byte row, so it is the depth that is refused
    // and not the row length.
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 2, 2, 16, 16, rgb, kCGImageAlphaNoneSkipLast), nullptr);
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 2, 2, 8, 8, rgb, kCGImageAlphaNone), nullptr);
    EXPECT_EQ(CGColorSpaceCreateWithName("kCGColorSpaceGenericCMYK"), nullptr);
    CGColorSpaceRelease(rgb);

    // An image without pixels is no platform image, and stays as it was.
    Image empty;
    // A valid format without a resize, so the missing pixels are the reason for the refusal.
    empty.spp = 3, empty.bps = 8;
    EXPECT_EQ(lumiq2CGImage(&empty), nullptr);
    EXPECT_FALSE(empty.modified);
}

TEST(GraphicsBridge, DrawingScalesIntoTheRectangle)
{
    // A 2 x 1 image (black, white) drawn into the lower half of a 4 x 2 gray
    // context: user space's lower half is the second row of memory.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(2));
    bytes[0] = 0, bytes[1] = 255;
    CGColorSpaceRef gray = CGColorSpaceCreateWithName(kCGColorSpaceGenericGray);
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, bytes, 2, releaseCGData);
    ImageHolder image(CGImageCreate(2, 1, 8, 8, 2, gray, kCGImageAlphaNone, provider, nullptr, false,
                                    kCGRenderingIntentDefault));
    CGDataProviderRelease(provider);
    uint8_t memory[8];
    // 9 is neither of the source's values, so any byte the drawing should not touch stays
    // recognisable.
    std::memset(memory, 9, sizeof memory);
    // The context draws into the test's own array, which is why the result can be read after the
    // context is gone.
    CGContextRef context = CGBitmapContextCreate(memory, 4, 2, 8, 4, gray, kCGImageAlphaNone);
    CGColorSpaceRelease(gray);
    ASSERT_TRUE(context);
    CGContextDrawImage(context, CGRectMake(0, 0, 4, 1), image.get());
    CGContextRelease(context);
    // Two source pixels across a width of 4 cover two bytes each: 0, 0, 255, 255.
    const uint8_t expected[8] = {9, 9, 9, 9, 0, 0, 255, 255};
    EXPECT_EQ(0, std::memcmp(memory, expected, 8));
}
