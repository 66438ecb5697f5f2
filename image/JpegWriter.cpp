// JPEG writing: pass-through of the kept file, the coefficient rewrite after
// a resolution change, and encoding of pixels.
//
// An encode goes into a string first when its result is to be kept ("cache"),
// so a failed encode attaches nothing; into a stream it goes directly, in
// 4096-byte pieces, and a stream that fails is a failed write.

#include "image/JPEGCodec.hpp"

#include "image/Image.hpp"
#include "image/ImageRows.hpp"
#include "image/JpegGlue.hpp"

#include <iostream>
#include <memory>
#include <set>
#include <string>

namespace {

// Luminance sampling factors by option word; the chrominance stays 1x1.
struct Sampling {
    const char* word;
    int h;
    int v;
};
constexpr Sampling kSamplings[] = {
    {"4:4:4", 1, 1},
    {"4:2:2", 2, 1},
    {"4:1:1", 2, 2},
};

bool writeBytes(std::ostream& stream, const std::string& bytes)
{
    stream.write(bytes.data(), std::streamsize(bytes.size()));
    stream.flush();
    return bool(stream);
}

struct Encoding {
    J_COLOR_SPACE space;
    int components;
    int lumaH;  // 0: libjpeg's default sampling
    int lumaV;
};

// Encodes the image's pixels to the stream, or into `bytes` when the stream
// is null. False after libjpeg's message when the library fails.
bool encode(Image& image, ImageRows& rows, int quality, const Encoding& how, std::ostream* stream,
            std::string* bytes)
{
    auto encoder = std::make_unique<JpegCompressor>();
    jpeg_compress_struct& cinfo = encoder->cinfo;
    if (setjmp(encoder->errors.jump))
        return false;
    encoder->create();
    jpegDestination(&cinfo, stream, bytes);
    cinfo.image_width = JDIMENSION(image.w);
    cinfo.image_height = JDIMENSION(image.h);
    cinfo.input_components = how.components;
    cinfo.in_color_space = how.space;
    jpeg_set_defaults(&cinfo);
    jpeg_compress_set_density(&cinfo, image);
    jpeg_set_quality(&cinfo, quality, FALSE);
    if (how.lumaH) {
        cinfo.comp_info[0].h_samp_factor = how.lumaH;
        cinfo.comp_info[0].v_samp_factor = how.lumaV;
        for (int c = 1; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    for (ImageRows::Band band = rows.next(); band.count; band = rows.next())
        for (uint32_t r = 0; r < band.count; ++r) {
            JSAMPROW row = const_cast<JSAMPROW>(band.first + size_t(r) * band.stride);
            if (jpeg_write_scanlines(&cinfo, &row, 1) != 1) {
                std::cerr << "Could not write scanline." << std::endl;
                return false;
            }
        }
    jpeg_finish_compress(&cinfo);
    if (cinfo.err->num_warnings)
        std::cerr << cinfo.err->num_warnings << " Warnings." << std::endl;
    return true;
}

}  // namespace

bool JPEGCodec::writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress)
{
    std::set<std::string> words = jpegOptions(compress);
    const bool debug = words.erase("debug");
    const bool recompress = words.erase("recompress");

    // Only the codec that read this image, and only while its pixels are the
    // ones the kept file decodes to, may write the kept file.
    if (!recompress && _image == &image && !image.modified && !private_copy.empty()) {
        if (!stream)
            return true;
        if (image.meta_modified) {
            if (debug)
                std::cerr << "Re-encoding DCT coefficients (due meta changes)." << std::endl;
            return doTransform(0, image, stream, false, false, 0, 0, 0, 0);
        }
        if (debug)
            std::cerr << "Writing unmodified DCT buffer." << std::endl;
        return writeBytes(*stream, private_copy);
    }

    if (image.w < 1 || image.h < 1) {
        std::cerr << "Can not write image with 0 dimension" << std::endl;
        return false;
    }
    Encoding how{JCS_UNKNOWN, image.spp, 0, 0};
    if (image.bps == 8 && image.spp == 1)
        how.space = JCS_GRAYSCALE;
    else if (image.bps == 8 && image.spp == 3)
        how.space = JCS_RGB;
    else if (image.bps == 8 && image.spp == 4)
        how.space = JCS_EXT_RGBX;  // JPEG holds no alpha: the fourth sample is skipped
    if (how.space == JCS_UNKNOWN) {
        if (image.bps < 8)
            std::cerr << "JPEGCodec: JPEG can not hold less than 8 bit-per-channel." << std::endl;
        else
            std::cerr << "Unhandled bps/spp combination." << std::endl;
        return false;
    }

    const bool cache = words.erase("cache");
    if (how.space != JCS_GRAYSCALE) {
        for (const Sampling& s : kSamplings) {
            if (words.erase(s.word)) {
                how.lumaH = s.h;
                how.lumaV = s.v;
                break;
            }
        }
    }
    if (!words.empty()) {
        std::string list;
        for (const std::string& w : words)
            list += (list.empty() ? "" : ",") + w;
        std::cerr << "JPEGCodec: Unrecognized encoding options '" << list << "'" << std::endl;
    }

    if (!cache && !stream)
        return false;
    std::string bytes;
    {
        // The rows are read, and a decoder streaming them released, before
        // a cache codec replaces the one they may come from.
        ImageRows rows(image);
        if (!rows.ready()) {
            std::cerr << "JPEGCodec: the image has no pixels to write" << std::endl;
            return false;
        }
        if (!cache)
            return encode(image, rows, quality, how, stream, nullptr);
        if (!encode(image, rows, quality, how, nullptr, &bytes))
            return false;
    }
    auto* codec = new JPEGCodec(&image);
    codec->private_copy = std::move(bytes);
    image.setCodec(codec);
    return !stream || writeBytes(*stream, codec->private_copy);
}
