// Image sources: the platform's image reader, which decodes every image a
// file holds (the frames of an animated GIF, the one image of an icon or a
// Targa file), under the platform's names. Backed by gdk-pixbuf, so it reads
// whatever formats the installed gdk-pixbuf loaders read.
//
// A source decodes the whole file when it is made and keeps the decoded
// frames; it is reference counted like the other graphics objects (Create
// returns one reference, Release drops one, null is ignored). Only a file
// whose first bytes a loader claims is read beyond them, and it is read in
// pieces, each bounded: a loader that has not said the image's size within
// its first 16 MiB, or a file longer than its image's pixels take
// uncompressed, is given no more. A file is refused before anything is
// decoded when its declared size passes the image core's pixel limit, or
// when it declares more pixels than its bytes can code in its format (a
// 65-byte run-length bitmap claiming 230 million pixels), as the codecs
// refuse such files: a hostile header, or a large file that is no image,
// cannot make the reader allocate gigabytes or spend minutes. Different
// sources may be used on different threads at once.

#ifndef ONDREL_PLATFORM_GRAPHICS_IMAGE_SOURCE_HPP
#define ONDREL_PLATFORM_GRAPHICS_IMAGE_SOURCE_HPP

#include "platform/graphics/Bitmap.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct CGImageSource;
using CGImageSourceRef = CGImageSource*;

// What a source knows of one of its images: the resolution in dots per inch
// where the file states one.
struct CGImageSourceProperties {
    std::optional<double> dpiWidth;
    std::optional<double> dpiHeight;
};

// A source over the regular file at `path`; null when the file cannot be
// read, no loader decodes it, or it is beyond the limits above (that with
// a line on standard error). `stopped`, when given, is asked between the
// pieces of the file: once it answers true, reading ends and the result is
// null.
CGImageSourceRef CGImageSourceCreateWithURL(const std::string& path, const std::function<bool()>& stopped = {});
CGImageSourceRef CGImageSourceRetain(CGImageSourceRef source);
void CGImageSourceRelease(CGImageSourceRef source);
// The number of images in the source: the frames of an animation, else 1.
size_t CGImageSourceGetCount(CGImageSourceRef source);
// A new image (CGImageRelease) of image `index`: 8-bit RGB, with alpha last
// and not premultiplied when the file has transparency. Null for an index
// out of range.
CGImageRef CGImageSourceCreateImageAtIndex(CGImageSourceRef source, size_t index);
// The properties of image `index`; empty for an index out of range.
CGImageSourceProperties CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef source, size_t index);

}  // namespace platform

#endif
