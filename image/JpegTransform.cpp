// JPEG lossless transforms on the kept file, reduced-size decoding, and the
// Exif orientation and resolution taken at read time.
//
// The flips, quarter turns, crops and gray conversion move DCT coefficients
// with libjpeg's transupp routines: no pixel is decoded and nothing is lost.
// A transform is asked to be perfect, so one that would have to drop a
// partial block at an edge is declined and the caller's pixel path runs; the
// image never silently loses edge pixels. The new file holds only what
// libjpeg writes itself (no Exif, ICC profile or comment), so an orientation
// is never applied twice.

#include "image/JPEGCodec.hpp"

#include "image/CodecNotes.hpp"
#include "image/Image.hpp"
#include "image/JpegGlue.hpp"

extern "C" {
#include <transupp.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

// Both libjpeg objects of a transform share one error manager, so a fatal
// error in either returns to the same place.
struct TransformJob {
    JpegDecompressor source;
    JpegCompressor target;
    jpeg_transform_info info{};
    std::string output;
};

constexpr std::size_t kExifHeaderBytes = 10;     // marker, length, "Exif", 0, 0
constexpr std::size_t kTiffHeaderBytes = 8;      // byte order, 42, offset of IFD0
constexpr std::size_t kIfdEntryBytes = 12;
constexpr unsigned kMaxOrientation = 8;
constexpr int64_t kMaxExifResolution = 1000000;  // dpi; larger values are nonsense, and overflow later sums

constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTypeAscii = 2;
constexpr unsigned kUnitNone = 1;  // the numbers give only the aspect ratio
constexpr unsigned kUnitInch = 2;
constexpr unsigned kUnitCentimetre = 3;

// Whether the marker byte (after 0xFF) opens a frame header (SOF0 to SOF15;
// 0xC4, 0xC8 and 0xCC are tables and a reserved code) or a scan, or ends
// the image: nothing after it describes the picture.
bool endsTheHeaderMarkers(uint8_t marker)
{
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    return frame || marker == 0xDA || marker == 0xD9;
}

// The offset of the first Exif APP1 segment among the segments before the
// frame header, wherever it stands: editors put comments, ICC profiles and
// XMP blocks (another APP1) before or after it. None when the markers run
// out, leave the file or stop making sense first.
std::optional<std::size_t> exifSegment(const uint8_t* file, std::size_t size)
{
    std::size_t at = 2;  // after the start of image
    while (at + 4 <= size && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        if (marker == 0xFF) {  // a fill byte before a marker
            ++at;
            continue;
        }
        if (endsTheHeaderMarkers(marker))
            return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // TEM and RSTn carry no length
            at += 2;
            continue;
        }
        if (marker == JPEG_APP0 + 1 && at + kExifHeaderBytes <= size && std::memcmp(file + at + 4, "Exif\0\0", 6) == 0)
            return at;
        const std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (length < 2)
            return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

template <typename T>
T readExif(const uint8_t* at, bool bigEndian)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = T(value | T(at[bigEndian ? i : sizeof(T) - 1 - i]) << (8 * (sizeof(T) - 1 - i)));
    return value;
}

// Copies the w x h window at (x, y) of 8-bit pixels to the start of the
// buffer, packed.
void cropPixels(Image& image, unsigned x, unsigned y, unsigned w, unsigned h)
{
    uint8_t* pixels = image.getRawData();
    if (!pixels)
        return;
    const uint32_t stride = image.stride();
    const std::size_t bytes = std::size_t(w) * image.spp;
    for (unsigned row = 0; row < h; ++row)
        std::memmove(pixels + row * bytes, pixels + uint64_t(y + row) * stride + std::size_t(x) * image.spp,
                     bytes);
    image.w = int32_t(w);
    image.h = int32_t(h);
    image.rowstride = 0;
    image.setRawData();
}

}  // namespace

bool JPEGCodec::doTransform(int transform, Image& image, std::ostream* output, bool gray, bool crop, unsigned x,
                            unsigned y, unsigned w, unsigned h)
{
    if (private_copy.empty())
        return false;
    CodecNote() << "transforming DCT coefficients";

    auto job = std::make_unique<TransformJob>();
    job->target.cinfo.err = job->source.cinfo.err;
    jpeg_decompress_struct& src = job->source.cinfo;
    jpeg_compress_struct& dst = job->target.cinfo;
    jpeg_transform_info& info = job->info;
    if (setjmp(job->source.errors.jump))
        return false;
    job->source.create();
    job->target.create();
    jpegMemorySource(&src, private_copy);
    jpeg_read_header(&src, TRUE);

    info.transform = JXFORM_CODE(transform);
    info.perfect = TRUE;
    info.trim = FALSE;
    info.force_grayscale = gray;
    info.crop = crop;
    if (crop) {
        info.crop_xoffset = x;
        info.crop_xoffset_set = JCROP_POS;
        info.crop_yoffset = y;
        info.crop_yoffset_set = JCROP_POS;
        info.crop_width = w;
        info.crop_width_set = JCROP_POS;
        info.crop_height = h;
        info.crop_height_set = JCROP_POS;
    }
    if (!jtransform_request_workspace(&src, &info))
        return false;  // not perfect: an edge block would be lost
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    jpeg_copy_critical_parameters(&src, &dst);
    jvirt_barray_ptr* written = (transform != JXFORM_NONE || gray || crop)
                                    ? jtransform_adjust_parameters(&src, &dst, coefficients, &info)
                                    : coefficients;
    jpegDestination(&dst, output, output ? nullptr : &job->output);
    jpeg_compress_set_density(&dst, image);
    jpeg_write_coefficients(&dst, written);
    jtransform_execute_transform(&src, &dst, coefficients, &info);
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    if (output)
        return true;

    private_copy.swap(job->output);
    image.setRawData(nullptr);
    image.modified = false;
    image.meta_modified = false;
    image.w = int32_t(dst.image_width);
    image.h = int32_t(dst.image_height);
    image.rowstride = 0;
    if (gray)
        image.spp = 1;
    if (transform == JXFORM_ROT_90 || transform == JXFORM_ROT_270)
        image.setResolution(image.yres, image.xres);
    return true;
}

bool JPEGCodec::flipX(Image& image)
{
    return doTransform(JXFORM_FLIP_H, image, nullptr, false, false, 0, 0, 0, 0);
}

bool JPEGCodec::flipY(Image& image)
{
    return doTransform(JXFORM_FLIP_V, image, nullptr, false, false, 0, 0, 0, 0);
}

bool JPEGCodec::rotate(Image& image, double angle)
{
    if (!(angle >= 0 && angle < 360))
        return false;
    switch (int(angle * 10)) {
    case 900: return doTransform(JXFORM_ROT_90, image, nullptr, false, false, 0, 0, 0, 0);
    case 1800: return doTransform(JXFORM_ROT_180, image, nullptr, false, false, 0, 0, 0, 0);
    case 2700: return doTransform(JXFORM_ROT_270, image, nullptr, false, false, 0, 0, 0, 0);
    default: return false;
    }
}

bool JPEGCodec::crop(Image& image, unsigned x, unsigned y, unsigned w, unsigned h)
{
    // libjpeg would refuse an empty or outlying rectangle with a fatal error.
    if (w == 0 || h == 0 || uint64_t(x) + w > unsigned(image.w) || uint64_t(y) + h > unsigned(image.h))
        return false;
    if (!doTransform(JXFORM_NONE, image, nullptr, false, true, x, y, w, h))
        return false;
    // The cut began at the block boundary left of and above (x, y).
    if (unsigned(image.w) > w || unsigned(image.h) > h)
        cropPixels(image, unsigned(image.w) - w, unsigned(image.h) - h, w, h);
    return true;
}

bool JPEGCodec::toGray(Image& image)
{
    return doTransform(JXFORM_NONE, image, nullptr, true, false, 0, 0, 0, 0);
}

bool JPEGCodec::scale(Image& image, double sx, double sy, bool fixed)
{
    if (fixed || !(sx > 0 && sx <= 1 && sy > 0 && sy <= 1) || private_copy.empty() || image.w < 1 || image.h < 1)
        return false;
    const int w0 = image.w, h0 = image.h;
    const int denominator = std::clamp(int(1 / std::max(sx, sy)), 1, 8);
    // The size libjpeg will decode at, each dimension rounded up.
    const int dct = denominator >= 8 ? 8 : denominator >= 4 ? 4 : denominator >= 2 ? 2 : 1;
    const int w1 = (w0 + dct - 1) / dct, h1 = (h0 + dct - 1) / dct;
    const double rx = double(int(w0 * sx)) / w1;
    const double ry = double(int(h0 * sy)) / h1;
    const bool remainder = rx != 1 || ry != 1;
    if (remainder && !pixelSteps.boxScale)
        return false;

    CodecNote() << "scaling by partially loading DCT coefficients";
    const int xres0 = image.xres, yres0 = image.yres;
    decodeNow(&image, denominator);
    image.setRawData();
    if (remainder)
        pixelSteps.boxScale(image, rx, ry, false);
    // The resolution follows the size, as for any scaling.
    image.setResolution(int(int64_t(xres0) * image.w / w0), int(int64_t(yres0) * image.h / h0));
    return true;
}

void JPEGCodec::parseExif(Image& image)
{
    const auto* file = reinterpret_cast<const uint8_t*>(private_copy.data());
    const std::size_t size = private_copy.size();
    if (size < 2 || file[0] != 0xFF || file[1] != kJpegStartOfImage)
        return;
    const std::optional<std::size_t> found = exifSegment(file, size);
    if (!found)
        return;
    const std::size_t segment = *found;
    std::size_t length = readExif<uint16_t>(file + segment + 2, true);
    if (length > size) {
        CodecNote() << "Exif header length limitted" << std::endl;
        length = size;
    }
    if (length < kExifHeaderBytes - 2 + 12)
        return;
    const uint8_t* tiff = file + segment + kExifHeaderBytes;
    // The TIFF data ends with the segment, and never beyond the kept file.
    const std::size_t tiffBytes = std::min(length - (kExifHeaderBytes - 2), size - (segment + kExifHeaderBytes));
    if (tiffBytes < 12)
        return;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else
        return;
    if (readExif<uint16_t>(tiff + 2, big) != 42)
        return;
    const uint32_t ifd = readExif<uint32_t>(tiff + 4, big);
    if (ifd > tiffBytes - 2)
        return;
    const unsigned entries = readExif<uint16_t>(tiff + ifd, big);
    if (entries == 0)
        return;

    int64_t xres = 0, yres = 0;
    unsigned unit = 0, orientation = 0;
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t at = std::size_t(ifd) + 2 + i * kIfdEntryBytes;
        if (at + kIfdEntryBytes > tiffBytes)
            break;
        const uint8_t* entry = tiff + at;
        const uint16_t tag = readExif<uint16_t>(entry, big);
        const uint16_t type = readExif<uint16_t>(entry + 2, big);
        const uint32_t count = readExif<uint32_t>(entry + 4, big);
        const uint32_t offset = readExif<uint32_t>(entry + 8, big);
        const bool rational = tag == kTagXResolution || tag == kTagYResolution;
        if ((rational && uint64_t(offset) + 8 > tiffBytes) ||
            (type == kTypeAscii && count > 4 && uint64_t(offset) + count > tiffBytes)) {
            CodecNote() << "Exif tag index out of range, skipped." << std::endl;
            continue;
        }
        if (rational) {
            const uint32_t numerator = readExif<uint32_t>(tiff + offset, big);
            const uint32_t denominator = readExif<uint32_t>(tiff + offset + 4, big);
            const double value = denominator ? std::trunc(double(numerator) / denominator) : 0;
            (tag == kTagXResolution ? xres : yres) = value <= kMaxExifResolution ? int64_t(value) : 0;
        } else if (tag == kTagResolutionUnit) {
            if (unit)
                CodecNote() << "Exif unit already set?" << std::endl;
            const unsigned value = readExif<uint16_t>(entry + 8, big);
            if (value == kUnitNone || value == kUnitInch || value == kUnitCentimetre)
                unit = value;
            else
                CodecNote() << "Exif unit invalid: " << value << std::endl;
        } else if (tag == kTagOrientation) {
            if (orientation)
                CodecNote() << "Exif orientation already set?" << std::endl;
            const unsigned value = readExif<uint16_t>(entry + 8, big);
            if (value <= kMaxOrientation)
                orientation = value;
            else
                CodecNote() << "Exif orientation invalid: " << value << std::endl;
        }
    }

    // Without a unit the numbers give only the aspect ratio, no resolution; a
    // missing unit is the Exif default, inches.
    if ((xres || yres) && unit != kUnitNone) {
        if (!xres)
            xres = yres;
        if (!yres)
            yres = xres;
        if (unit == kUnitCentimetre) {
            xres = xres * 254 / 100;
            yres = yres * 254 / 100;
        }
        if (image.xres == 0 && image.yres == 0) {
            image.meta_modified = true;
            image.xres = int32_t(xres);
            image.yres = int32_t(yres);
        } else if (xres != image.xres || yres != image.yres) {
            CodecNote() << "Exif resolution (" << xres << "x" << yres << ") differs from codec (" << image.xres << "x"
                      << image.yres << ")" << std::endl;
        }
    }
    // Orientations 0 and 1 change nothing; only a real turn or flip should
    // cost the decode that the orientation step makes.
    if (orientation > 1 && pixelSteps.exifRotate)
        pixelSteps.exifRotate(image, orientation);
}
