// Image sources over gdk-pixbuf.
//
// gdk-pixbuf offers a file's frames only as an animation played against a
// clock, and an animation that loops forever never says it has ended. So a
// source walks the animation once when it is made, one frame delay at a
// time, and records when each frame starts: the walk ends where the player
// says the animation stops, or where it is back at the first frame (the same
// pixels for the same delay). A frame is composed again from its start time
// when it is asked for, so a source holds one animation, not every frame.

#include "platform/graphics/ImageSource.hpp"

#include "image/Image.hpp"
#include "platform/foundation/Paths.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

// Frames beyond this many are not offered: an animation of more is a movie,
// not a document, and walking it would only cost time.
constexpr size_t kMaxFrames = 1000;

// Up to this many pixels any file may declare, whatever its size: a small
// damaged file decodes as far as its data goes. Beyond it the pixels must be
// ones the file's bytes can code (as the JPEG codec allows below 8 million
// grey pixels).
constexpr uint64_t kPixelsWithoutData = uint64_t(8) << 20;

// The most pixels one byte of a format's file can code: JPEG eight blocks of
// 64 pixels (a bit per block at least), PNM and the X bitmaps eight 1-bit
// pixels, a Targa run 128 pixels, a bitmap's run-length code 128 pixels (as
// the BMP codec reckons it), and for the formats that deflate or LZW-code
// their pixels (PNG, GIF, TIFF, icons, and any other) eight 1-bit pixels per
// byte inflated at deflate's 1032 to 1.
uint64_t maxPixelsPerByte(const std::string& format)
{
    if (format == "jpeg")
        return 8 * 64;
    if (format == "pnm" || format == "xbm" || format == "xpm")
        return 8;
    if (format == "tga" || format == "bmp")
        return 128;
    return 8 * 1032;
}

// The most pixels, of all its images together, a file of `fileBytes` bytes
// in `format` can code.
uint64_t plausiblePixels(uint64_t fileBytes, const std::string& format)
{
    const uint64_t perByte = maxPixelsPerByte(format);
    return std::max(kPixelsWithoutData, fileBytes > UINT64_MAX / perByte ? UINT64_MAX : fileBytes * perByte);
}

// Why a file of `fileBytes` bytes in `format` cannot hold `width` x `height`
// pixels; empty when it can.
std::string implausibleSize(uint64_t width, uint64_t height, uint64_t fileBytes, const std::string& format)
{
    if (std::string limit = pixelLimitMessage(width, height); !limit.empty())
        return limit;
    if (width * height > plausiblePixels(fileBytes, format))
        return std::to_string(fileBytes) + " bytes of " + format + " cannot code an image of " +
               std::to_string(width) + " x " + std::to_string(height) + " pixels";
    return {};
}

// gdk-pixbuf still plays animations against the deprecated GTimeVal.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GTimeVal timeAt(int64_t milliseconds)
{
    GTimeVal time;
    time.tv_sec = glong(milliseconds / 1000);
    time.tv_usec = glong(milliseconds % 1000 * 1000);
    return time;
}

void advanceTo(GdkPixbufAnimationIter* iter, int64_t milliseconds)
{
    const GTimeVal at = timeAt(milliseconds);
    gdk_pixbuf_animation_iter_advance(iter, &at);
}

// A player started at time 0 and moved on to `milliseconds`.
GdkPixbufAnimationIter* playFrom(GdkPixbufAnimation* animation, int64_t milliseconds)
{
    const GTimeVal start = timeAt(0);
    GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &start);
    if (milliseconds > 0)
        advanceTo(iter, milliseconds);
    return iter;
}
G_GNUC_END_IGNORE_DEPRECATIONS

bool samePixels(GdkPixbuf* a, GdkPixbuf* b)
{
    const int w = gdk_pixbuf_get_width(a), h = gdk_pixbuf_get_height(a);
    if (w != gdk_pixbuf_get_width(b) || h != gdk_pixbuf_get_height(b) ||
        gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
        return false;
    const size_t rowBytes = size_t(w) * size_t(gdk_pixbuf_get_n_channels(a));
    const guint8* pa = gdk_pixbuf_read_pixels(a);
    const guint8* pb = gdk_pixbuf_read_pixels(b);
    for (int y = 0; y < h; ++y)
        if (std::memcmp(pa + size_t(y) * size_t(gdk_pixbuf_get_rowstride(a)),
                        pb + size_t(y) * size_t(gdk_pixbuf_get_rowstride(b)), rowBytes) != 0)
            return false;
    return true;
}

double parsedDpi(const gchar* option)
{
    return option ? std::strtod(option, nullptr) : 0;
}

}  // namespace

struct CGImageSource {
    int references = 1;
    GdkPixbufAnimation* animation = nullptr;
    // Start time of each frame, in milliseconds of play.
    std::vector<int64_t> frameStarts;

    ~CGImageSource()
    {
        if (animation)
            g_object_unref(animation);
    }

    // The pixbuf shown from `start` on, with a reference of its own.
    GdkPixbuf* frameAt(int64_t start) const
    {
        if (gdk_pixbuf_animation_is_static_image(animation))
            return GDK_PIXBUF(g_object_ref(gdk_pixbuf_animation_get_static_image(animation)));
        GdkPixbufAnimationIter* iter = playFrom(animation, start);
        GdkPixbuf* frame = GDK_PIXBUF(g_object_ref(gdk_pixbuf_animation_iter_get_pixbuf(iter)));
        g_object_unref(iter);
        return frame;
    }

    // Walks the frames; false, the walk cut short, once the frames hold
    // more than `plausible` pixels together: a file of a few kilobytes that
    // changes a pixel a frame could otherwise give hundreds of full pages.
    bool findFrames(uint64_t plausible)
    {
        frameStarts.push_back(0);
        if (gdk_pixbuf_animation_is_static_image(animation))
            return true;
        GdkPixbufAnimationIter* iter = playFrom(animation, 0);
        GdkPixbuf* first = gdk_pixbuf_copy(gdk_pixbuf_animation_iter_get_pixbuf(iter));
        const uint64_t framePixels = uint64_t(gdk_pixbuf_get_width(first)) * uint64_t(gdk_pixbuf_get_height(first));
        const int firstDelay = gdk_pixbuf_animation_iter_get_delay_time(iter);
        int64_t now = 0;
        bool plausibleSoFar = true;
        for (int delay = firstDelay; delay >= 0 && frameStarts.size() < kMaxFrames;) {
            // A delay of 0 would not move the player on.
            now += delay > 0 ? delay : 1;
            advanceTo(iter, now);
            delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
            if (delay == firstDelay && samePixels(first, gdk_pixbuf_animation_iter_get_pixbuf(iter)))
                break;  // back at the start of a loop
            frameStarts.push_back(now);
            if (frameStarts.size() * framePixels > plausible) {
                plausibleSoFar = false;
                break;
            }
        }
        g_object_unref(first);
        g_object_unref(iter);
        return plausibleSoFar;
    }
};

CGImageSourceRef CGImageSourceCreateWithURL(const std::string& path)
{
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    struct stat info {};
    if (!format || stat(path.c_str(), &info) != 0)
        return nullptr;
    gchar* name = gdk_pixbuf_format_get_name(format);
    const std::string formatName = name ? name : "";
    g_free(name);
    const uint64_t fileBytes = uint64_t(std::max<off_t>(info.st_size, 0));
    const auto refuse = [&path](const std::string& why) {
        std::fprintf(stderr, "image reader: %s: %s\n", printablePath(path).c_str(), why.c_str());
        return nullptr;
    };
    if (const std::string why =
            implausibleSize(uint64_t(std::max(width, 0)), uint64_t(std::max(height, 0)), fileBytes, formatName);
        !why.empty())
        return refuse(why);
    GError* error = nullptr;
    GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(path.c_str(), &error);
    if (!animation) {
        g_clear_error(&error);
        return nullptr;
    }
    auto* source = new CGImageSource;
    source->animation = animation;
    if (!source->findFrames(plausiblePixels(fileBytes, formatName))) {
        const std::string frames = std::to_string(source->frameStarts.size());
        delete source;
        return refuse(std::to_string(fileBytes) + " bytes of " + formatName + " cannot code " + frames +
                      " frames or more of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    return source;
}

CGImageSourceRef CGImageSourceRetain(CGImageSourceRef source)
{
    if (source)
        ++source->references;
    return source;
}

void CGImageSourceRelease(CGImageSourceRef source)
{
    if (source && --source->references == 0)
        delete source;
}

size_t CGImageSourceGetCount(CGImageSourceRef source)
{
    return source ? source->frameStarts.size() : 0;
}

CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index)
{
    if (!source || index >= source->frameStarts.size())
        return nullptr;
    GdkPixbuf* frame = source->frameAt(source->frameStarts[index]);
    const bool alpha = gdk_pixbuf_get_has_alpha(frame);
    const size_t width = size_t(gdk_pixbuf_get_width(frame)), height = size_t(gdk_pixbuf_get_height(frame));
    const size_t channels = alpha ? 4 : 3;
    const size_t rowBytes = width * channels;
    const size_t size = rowBytes * height;
    auto* pixels = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    if (!pixels) {
        g_object_unref(frame);
        return nullptr;
    }
    const guint8* from = gdk_pixbuf_read_pixels(frame);
    const size_t fromStride = size_t(gdk_pixbuf_get_rowstride(frame));
    for (size_t y = 0; y < height; ++y)
        std::memcpy(pixels + y * rowBytes, from + y * fromStride, rowBytes);
    g_object_unref(frame);

    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        nullptr, pixels, size, [](void*, const void* data, size_t) { std::free(const_cast<void*>(data)); });
    CGImageRef image = CGImageCreate(width, height, 8, channels * 8, rowBytes, space,
                                     alpha ? kCGImageAlphaLast : kCGImageAlphaNone, provider, nullptr, false,
                                     kCGRenderingIntentDefault);
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(space);
    return image;
}

CGImageSourceProperties CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index)
{
    CGImageSourceProperties properties;
    if (!source || index >= source->frameStarts.size())
        return properties;
    GdkPixbuf* frame = source->frameAt(source->frameStarts[index]);
    if (const double x = parsedDpi(gdk_pixbuf_get_option(frame, "x-dpi")); x > 0) {
        properties.dpiWidth = x;
        if (const double y = parsedDpi(gdk_pixbuf_get_option(frame, "y-dpi")); y > 0)
            properties.dpiHeight = y;
    }
    g_object_unref(frame);
    return properties;
}

}  // namespace platform
