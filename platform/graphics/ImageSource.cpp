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
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Frames beyond this many are not offered: an animation of more is a movie,
// not a document, and walking it would only cost time.
constexpr size_t kMaxFrames = 1000;

// The file goes to the loaders in pieces of this size, between which a
// stop is noticed. The first piece is the one a loader must claim: the
// loaders' signatures look at the first bytes.
constexpr size_t kPieceBytes = 4096;
// The most a loader is given before it has said how large the image is: a
// header that says nothing of the size in 16 MiB belongs to no image. (The
// TIFF loader says it only once it has the whole file: a TIFF our own
// reader refuses is read here only up to this size.)
constexpr uint64_t kBytesBeforeSize = uint64_t(16) << 20;
// The most bytes a pixel of a file's image takes uncompressed (16-bit
// RGBA): a file longer than its pixels so coded, and the header room
// above, holds something else than the image, which is not read.
constexpr uint64_t kMaxBytesPerPixel = 8;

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

// The most of a file the loader is given for an image of `pixels` pixels,
// at most kMaxImagePixels.
uint64_t readableBytes(uint64_t pixels)
{
    return kBytesBeforeSize + pixels * kMaxBytesPerPixel;
}

// What a loader said while it was fed: the image's format and size.
struct Declared {
    std::string format;
    uint64_t width = 0, height = 0;
    bool sized = false;
};

// The loader's format, once it has one.
std::string formatOf(GdkPixbufLoader* loader)
{
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    if (!format)
        return {};
    gchar* name = gdk_pixbuf_format_get_name(format);
    std::string named = name ? name : "";
    g_free(name);
    return named;
}

// The probe's "size-prepared": notes the size and has the loader decode
// nothing of the image.
void noteSize(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    auto* declared = static_cast<Declared*>(data);
    declared->format = formatOf(loader);
    declared->width = uint64_t(std::max(width, 0));
    declared->height = uint64_t(std::max(height, 0));
    declared->sized = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Feeds the file `fd` from its start to `loader` in pieces until the loader
// fails, the file ends, `enough` answers true, `limit` bytes are given or
// `stopped` answers true. False when the first piece is of no format a
// loader claims, a read fails, or the loader fails before `enough` answers
// true. Answers through `given` the bytes it gave.
bool feed(GdkPixbufLoader* loader, int fd, uint64_t limit, const std::function<bool()>& enough,
          const std::function<bool()>& stopped, uint64_t& given)
{
    std::vector<guchar> piece(kPieceBytes);
    given = 0;
    while (given < limit && !enough() && !(stopped && stopped())) {
        const size_t want = size_t(std::min<uint64_t>(piece.size(), limit - given));
        const ssize_t got = pread(fd, piece.data(), want, off_t(given));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        GError* error = nullptr;
        const bool taken = gdk_pixbuf_loader_write(loader, piece.data(), gsize(got), &error);
        g_clear_error(&error);
        // A loader told to decode nothing may give up once it said the size.
        if (!taken)
            return enough();
        // The first piece names the format: only a file whose first bytes a
        // loader claims is read further.
        if (given == 0 && uint64_t(got) == want && formatOf(loader).empty())
            return false;
        given += uint64_t(got);
    }
    return true;
}

// A loader's end: it finishes what it was given (a short file is only
// recognised here). False when it cannot.
bool finish(GdkPixbufLoader* loader)
{
    GError* error = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    return closed;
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

CGImageSourceRef CGImageSourceCreateWithURL(const std::string& path, const std::function<bool()>& stopped)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    const uint64_t fileBytes = uint64_t(std::max<off_t>(info.st_size, 0));
    const auto refuse = [&path](const std::string& why) {
        std::fprintf(stderr, "image reader: %s: %s\n", printablePath(path).c_str(), why.c_str());
        return nullptr;
    };
    const auto halted = [&stopped] { return stopped && stopped(); };

    // The format and size, from as little of the file as the loader needs
    // to say them; it is told to decode nothing.
    Declared declared;
    GdkPixbufLoader* probe = gdk_pixbuf_loader_new();
    g_signal_connect(probe, "size-prepared", G_CALLBACK(noteSize), &declared);
    uint64_t given = 0;
    const bool claimed = feed(probe, fd, kBytesBeforeSize, [&] { return declared.sized; }, stopped, given);
    finish(probe);  // a file shorter than the loader's first look is only recognised here
    if (declared.format.empty())
        declared.format = formatOf(probe);
    g_object_unref(probe);
    if (!claimed || halted())
        return nullptr;
    if (!declared.sized) {
        if (given < kBytesBeforeSize)
            return nullptr;
        return refuse("no image size in the first " + std::to_string(kBytesBeforeSize) + " bytes of " +
                      declared.format);
    }
    const std::string& formatName = declared.format;
    const uint64_t width = declared.width, height = declared.height;
    if (const std::string why = implausibleSize(width, height, fileBytes, formatName); !why.empty())
        return refuse(why);
    const uint64_t limit = readableBytes(width * height);
    if (fileBytes > limit)
        return refuse(std::to_string(fileBytes) + " bytes of " + formatName + " are more than an image of " +
                      std::to_string(width) + " x " + std::to_string(height) + " pixels takes");

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool fed = feed(loader, fd, limit, [] { return false; }, stopped, given);
    const bool finished = finish(loader) && fed && !halted();
    GdkPixbufAnimation* animation = finished ? gdk_pixbuf_loader_get_animation(loader) : nullptr;
    if (animation)
        g_object_ref(animation);
    g_object_unref(loader);
    if (!animation)
        return nullptr;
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
