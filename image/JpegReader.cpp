// JPEG reading: the header, the kept copy, lazy and reduced-size decoding,
// the height repair, and the codec's prototype.
//
// A read checks the whole file before the image is accepted and keeps it,
// read once into memory. Files of several scans (progressive ones among
// them) are checked by one entropy-decoding pass, which finds damaged scans;
// a sequential Huffman file of one scan needs no such pass (see
// endsAfterItsOnlyScan), so its entropy data is decoded once, for the
// pixels. The pixels are decoded by decodeNow() when first asked for, in one
// pass straight into the image's rows, with the inverse DCT, upsampling and
// colour conversion that djpeg uses by default (libjpeg's defaults, SIMD
// included); decodeInOrder hands the same rows to a writer a band at a time
// instead. Frames the codec cannot hold are refused from their header, before
// libjpeg allocates anything for them. Decoded images are 8-bit gray or RGB:
// CMYK and YCCK files are converted to RGB here.

#include "image/JPEGCodec.hpp"

#include "image/CodecIO.hpp"
#include "image/CodecNotes.hpp"
#include "image/Image.hpp"
#include "image/ImageRows.hpp"
#include "image/JpegGlue.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr int kMaxDenominator = 8;  // libjpeg's smallest DCT scale is 1/8
constexpr int kCmykSamples = 4;
constexpr JDIMENSION kRowsPerCall = 16;  // the tallest row group: 2 x 8 rows of a 2 x 2 sampled file

// The DCT scale libjpeg is asked for: 1/1, 1/2, 1/4 or 1/8, the largest not
// below 1/denominator. libjpeg-turbo would honour eighths such as 3/8, which
// leave the box filter a factor its callers do not expect.
int dctDenominator(int denominator)
{
    if (denominator >= 8)
        return 8;
    if (denominator >= 4)
        return 4;
    if (denominator >= 2)
        return 2;
    return 1;
}

// CMYK from libjpeg (YCCK arrives as CMYK) to RGB. Adobe's applications
// store the inks inverted (0 = full ink) and mark the file with their
// marker; other writers store them as they are.
void cmykRowToRgb(const JSAMPLE* cmyk, uint8_t* rgb, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += kCmykSamples, rgb += 3) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = uint8_t((ink * k + 127) / 255);
        }
    }
}

// Huffman coding spends at least one bit on every block (its DC
// difference), so a file holds at most eight blocks per byte. Below this
// many blocks (16 MB of coefficients, eight million gray pixels) a
// damaged file may claim more, and decodes as far as its data goes; past it
// a frame its file cannot code is refused before libjpeg allocates 128
// bytes of coefficients for each block. Arithmetic coding could go below a
// bit per block only on pictures no scanner delivers.
constexpr uint64_t kBlocksWithoutData = (uint64_t(16) << 20) / (DCTSIZE2 * sizeof(JCOEF));
constexpr uint64_t kMaxBlocksPerByte = 8;

// Whether the frame just read is one the codec can hold: gray, colour or
// CMYK and YCCK (which decode to RGB), within the pixel limit, and with
// data enough for its blocks. Writes why not.
bool fitsTheCodec(const jpeg_decompress_struct& cinfo, std::size_t fileBytes)
{
    if (cinfo.num_components != 1 && cinfo.num_components != 3 && cinfo.num_components != kCmykSamples) {
        std::cerr << "JPEG: frames of " << cinfo.num_components << " components are not supported" << std::endl;
        return false;
    }
    if (const std::string limit = pixelLimitMessage(cinfo.image_width, cinfo.image_height); !limit.empty()) {
        CodecImplausible() << "JPEG: " << limit;
        return false;
    }
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    if (blocks > kBlocksWithoutData && blocks > kMaxBlocksPerByte * fileBytes) {
        CodecImplausible() << "JPEG: " << fileBytes << " bytes cannot code a frame of " << cinfo.image_width << " x "
                           << cinfo.image_height << " pixels";
        return false;
    }
    return true;
}

// The whole file, read once into memory: a stream that can seek back and
// tell its size is read in one piece into a buffer of that size; any other
// gives the rest after the two marker bytes already read.
std::string keptFile(std::istream& stream)
{
    std::string file;
    stream.clear();
    const int64_t size = stream.seekg(0) ? bytesLeft(stream) : -1;
    if (size >= 0) {
        file.resize(std::size_t(size));
        stream.read(file.data(), std::streamsize(size));
        file.resize(std::size_t(stream.gcount()));
    } else {
        stream.clear();
        std::ostringstream rest;
        rest << stream.rdbuf();
        file = "\xFF\xD8" + rest.str();
    }
    stream.clear();
    return file;
}

// Whether the file is one sequential Huffman scan of every component whose
// entropy data, from the source's current position, runs to an end-of-image
// marker with nothing but restart markers on the way. Decoding such a scan
// can only warn (bad codes and lost restart markers are repaired by
// libjpeg, never fatal), so an entropy-decoding pass over it cannot refuse
// the file and is skipped. Any other marker after the data (tables or scans
// to follow, a marker in damaged data) or a missing end leaves the check to
// libjpeg's full pass.
bool endsAfterItsOnlyScan(const jpeg_decompress_struct& cinfo)
{
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.comps_in_scan != cinfo.num_components)
        return false;
    const JOCTET* at = cinfo.src->next_input_byte;
    const JOCTET* const end = at + cinfo.src->bytes_in_buffer;
    while (at < end) {
        at = static_cast<const JOCTET*>(std::memchr(at, 0xFF, std::size_t(end - at)));
        if (!at)
            return false;
        do
            ++at;  // fill bytes may stand before the marker's code
        while (at < end && *at == 0xFF);
        if (at == end)
            return false;
        const JOCTET marker = *at++;
        if (marker == JPEG_EOI)
            return true;
        const bool stuffedZero = marker == 0;
        const bool restart = marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
        if (!stuffedZero && !restart)
            return false;
    }
    return false;
}

uint16_t bigEndian16(const std::string& bytes, std::size_t at)
{
    return uint16_t(uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]));
}

}  // namespace

JPEGCodec::PixelSteps JPEGCodec::pixelSteps;

void JPEGCodec::setPixelSteps(const PixelSteps& steps)
{
    pixelSteps = steps;
}

JPEGCodec::JPEGCodec() : forced_colorspace(JCS_UNKNOWN) {}

JPEGCodec::JPEGCodec(Image* image) : ImageCodec(image), forced_colorspace(JCS_UNKNOWN) {}

JPEGCodec::~JPEGCodec() = default;

std::string JPEGCodec::getID()
{
    return "JPEG";
}

JPEGCodec& jpeg_loader()
{
    static JPEGCodec prototype;
    return prototype;
}

int JPEGCodec::readImage(std::istream* stream, Image& image, const std::string& decompress)
{
    std::set<std::string> tokens = jpegOptions(decompress);
    if (stream->get() != 0xFF || stream->get() != kJpegStartOfImage)
        return 0;

    unsigned height = 0;
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        if (it->rfind("height=", 0) == 0) {
            const std::string digits = it->substr(7);
            std::size_t used = 0;
            unsigned long value = 0;
            try {
                value = std::stoul(digits, &used, 10);
            } catch (const std::exception&) {
                used = 0;
            }
            if (!digits.empty() && used == digits.size() && digits[0] != '-' && value <= 0xFFFF)
                height = unsigned(value);
            tokens.erase(it);
            break;
        }
    }

    image.setRawData(nullptr);
    std::string file = keptFile(*stream);

    if (height != 0 && !repairHeight(file, height))
        return 0;
    if (!readMeta(file, image))
        return 0;

    auto* codec = new JPEGCodec(&image);
    codec->private_copy = std::move(file);
    if (tokens.count("ycck"))
        codec->forced_colorspace = JCS_YCCK;
    else if (tokens.count("rgb"))
        codec->forced_colorspace = JCS_RGB;
    image.setCodec(codec);
    codec->parseExif(image);
    return 1;
}

// Rewrites the height field of the first baseline or progressive frame
// header. Walks the segments before it; lengths come from the file, so each
// one is checked against what is there.
bool JPEGCodec::repairHeight(std::string& file, unsigned height)
{
    std::size_t at = 0;
    for (bool done = false; !done && at + 2 <= file.size();) {
        const uint8_t marker = uint8_t(file[at + 1]);
        if (uint8_t(file[at]) != 0xFF) {
            CodecNote() << "not a tag" << std::endl;
            return false;
        }
        const bool frame = marker == 0xC0 || marker == 0xC2;
        const bool segment = frame || marker == 0xC4 || marker == 0xDA || marker == 0xDB || marker == 0xDD ||
                             (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (segment) {
            if (at + 4 > file.size())
                break;  // the file ends inside the length: leave it to the decoder
            const unsigned length = bigEndian16(file, at + 2);
            // A length counts its own two bytes; a frame header must reach
            // its height field (bytes 5 and 6 of the segment).
            if (length < 2 || (frame && length < 5)) {
                CodecNote() << "not a tag" << std::endl;
                return false;
            }
            if (at + 2 + length > file.size())
                break;
            if (frame) {
                const unsigned old = bigEndian16(file, at + 5);
                if (old != height || old == 0xFFFF) {
                    CodecNote() << "Updating JPEG height to: " << height << " (was: " << old << ")" << std::endl;
                    file[at + 5] = char(height >> 8);
                    file[at + 6] = char(height & 0xFF);
                }
                done = true;
            }
            at += 2 + length;
        } else if (marker >= 0xD0 && marker <= 0xD8) {
            at += 2;
        } else if (marker == 0xD9) {
            CodecNote() << "EOI wo/ SOF segment?" << std::endl;
            done = true;
        } else {
            CodecNote() << "Unsupported segment type: " << std::hex << unsigned(marker) << std::dec
                      << " not setting Height!" << std::endl;
            done = true;
        }
    }
    return true;
}

bool JPEGCodec::readMeta(const std::string& file, Image& image)
{
    auto decoder = std::make_unique<JpegDecompressor>();
    jpeg_decompress_struct& cinfo = decoder->cinfo;
    if (setjmp(decoder->errors.jump))
        return false;
    decoder->create();
    jpegMemorySource(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (!fitsTheCodec(cinfo, file.size()))
        return false;
    // Buffered-image mode: starting computes the output geometry only (its
    // coefficient buffer stays untouched), and finishing entropy-decodes the
    // rest of the file without any inverse DCT, so that damaged data refuses
    // the file here.
    cinfo.buffered_image = TRUE;
    jpeg_start_decompress(&cinfo);

    image.w = int32_t(cinfo.output_width);
    image.h = int32_t(cinfo.output_height);
    image.spp = cinfo.output_components == 1 ? 1 : 3;
    image.bps = 8;
    image.rowstride = 0;

    int xres = 0, yres = 0;
    if (cinfo.density_unit == 1) {
        xres = cinfo.X_density;
        yres = cinfo.Y_density;
    } else if (cinfo.density_unit == 2) {
        xres = cinfo.X_density * 254 / 100;
        yres = cinfo.Y_density * 254 / 100;
    }
    image.setResolution(xres, yres);

    if (!endsAfterItsOnlyScan(cinfo))
        jpeg_finish_decompress(&cinfo);
    return true;
}

bool JPEGCodec::keptDataReadsAs(int samples)
{
    if (private_copy.empty() || forced_colorspace != JCS_UNKNOWN)
        return false;
    auto decoder = std::make_unique<JpegDecompressor>();
    if (setjmp(decoder->errors.jump))
        return false;
    decoder->create();
    jpegMemorySource(&decoder->cinfo, private_copy);
    jpeg_read_header(&decoder->cinfo, TRUE);
    return decoder->cinfo.num_components == samples;
}

void JPEGCodec::decodeNow(Image* image)
{
    decodeNow(image, 1);
}

namespace {

// Starts decoding `file` at 1/`dct` of its size, in the colour space forced
// on it if any, with CMYK and YCCK data delivered as CMYK. Call within the
// decompressor's setjmp frame; libjpeg's errors jump there.
void startDecoding(jpeg_decompress_struct& cinfo, const std::string& file, int forcedColorspace, int dct)
{
    jpegMemorySource(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (dct != 1) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = unsigned(dct);
        cinfo.dct_method = JDCT_IFAST;
    }
    if (forcedColorspace != JCS_UNKNOWN)
        cinfo.jpeg_color_space = J_COLOR_SPACE(forcedColorspace);
    if (cinfo.num_components == kCmykSamples)
        cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
}

// Whether the started decoder delivers what the image holds: gray, RGB, or
// CMYK rows that are converted to RGB (readMeta refused other frames).
bool deliversImageRows(const jpeg_decompress_struct& cinfo)
{
    const bool cmyk = cinfo.num_components == kCmykSamples;
    return cinfo.output_components == (cmyk ? kCmykSamples : cinfo.output_components == 1 ? 1 : 3);
}

// Reads rows `first` to `first + count` (output rows) into `into`, rows
// `stride` bytes apart, where row `first` is the decoder's next row. Call
// within the decompressor's setjmp frame.
void readRows(jpeg_decompress_struct& cinfo, uint8_t* into, size_t stride, JDIMENSION count, JSAMPROW cmykRow)
{
    const JDIMENSION first = cinfo.output_scanline;
    const JDIMENSION end = first + count;
    if (cmykRow) {
        const bool inverted = cinfo.saw_Adobe_marker;
        while (cinfo.output_scanline < end) {
            uint8_t* row = into + uint64_t(cinfo.output_scanline - first) * stride;
            if (jpeg_read_scanlines(&cinfo, &cmykRow, 1) != 1)
                break;
            cmykRowToRgb(cmykRow, row, cinfo.output_width, inverted);
        }
        return;
    }
    // Several rows a call: libjpeg then hands over whole row groups of its
    // upsampler at once.
    JSAMPROW rows[kRowsPerCall];
    while (cinfo.output_scanline < end) {
        const JDIMENSION at = cinfo.output_scanline;
        const JDIMENSION n = std::min<JDIMENSION>(kRowsPerCall, end - at);
        for (JDIMENSION r = 0; r < n; ++r)
            rows[r] = into + uint64_t(at - first + r) * stride;
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0)
            break;
    }
}

// The row libjpeg converts CMYK from, or null for gray and RGB data.
JSAMPROW cmykRowFor(jpeg_decompress_struct& cinfo)
{
    if (cinfo.num_components != kCmykSamples)
        return nullptr;
    return (*cinfo.mem->alloc_sarray)(j_common_ptr(&cinfo), JPOOL_IMAGE, cinfo.output_width * kCmykSamples, 1)[0];
}

// Makes rows `done` to `count` black: those libjpeg did not deliver.
void blackFrom(uint8_t* into, size_t stride, uint32_t done, uint32_t count)
{
    if (done < count)
        std::memset(into + uint64_t(done) * stride, 0, uint64_t(count - done) * stride);
}

// The kept file decoded in order at full size, as decodeNow decodes it:
// rows the decoder has not reached when an error strikes are black.
class JpegRowDecoder : public RowDecoder
{
public:
    explicit JpegRowDecoder(const std::string& file) : file(file) {}

    // Starts the decoder; false when libjpeg refuses the file or it does
    // not decode to `width` x `height` pixels of `samples` samples.
    bool start(int forcedColorspace, int width, int height, int samples)
    {
        jpeg_decompress_struct& cinfo = decoder->cinfo;
        if (setjmp(decoder->errors.jump))
            return false;
        decoder->create();
        startDecoding(cinfo, file, forcedColorspace, 1);
        if (!deliversImageRows(cinfo) || int(cinfo.output_width) != width || int(cinfo.output_height) != height ||
            (cinfo.output_components == 1 ? 1 : 3) != samples)
            return false;
        cmykRow = cmykRowFor(cinfo);
        return true;
    }

    uint32_t bandRows() const override { return kRowsPerCall; }

    void decodeRows(uint8_t* into, size_t stride, uint32_t count) override
    {
        jpeg_decompress_struct& cinfo = decoder->cinfo;
        if (failed) {
            blackFrom(into, stride, 0, count);
            return;
        }
        const JDIMENSION first = cinfo.output_scanline;
        if (setjmp(decoder->errors.jump)) {
            // Black from the row the error struck, as a whole decode leaves it.
            failed = true;
            blackFrom(into, stride, uint32_t(cinfo.output_scanline - first), count);
            return;
        }
        readRows(cinfo, into, stride, JDIMENSION(count), cmykRow);
        blackFrom(into, stride, uint32_t(cinfo.output_scanline - first), count);
        if (cinfo.output_scanline == cinfo.output_height)
            jpeg_finish_decompress(&cinfo);
    }

private:
    const std::string& file;
    std::unique_ptr<JpegDecompressor> decoder = std::make_unique<JpegDecompressor>();
    JSAMPROW cmykRow = nullptr;
    bool failed = false;
};

}  // namespace

bool JPEGCodec::decodesInOrder(const Image& image)
{
    return &image == _image && !private_copy.empty();
}

std::unique_ptr<RowDecoder> JPEGCodec::decodeInOrder(Image& image)
{
    if (!decodesInOrder(image))
        return nullptr;
    auto rows = std::make_unique<JpegRowDecoder>(private_copy);
    if (!rows->start(forced_colorspace, image.w, image.h, image.spp))
        return nullptr;
    return rows;
}

void JPEGCodec::decodeNow(Image* image, int denominator)
{
    if (private_copy.empty())
        return;
    auto decoder = std::make_unique<JpegDecompressor>();
    jpeg_decompress_struct& cinfo = decoder->cinfo;
    // Rows the decoder has not reached when an error strikes are black.
    uint8_t* volatile pixels = nullptr;
    volatile uint32_t stride = 0;
    if (setjmp(decoder->errors.jump)) {
        if (pixels && cinfo.output_scanline < cinfo.output_height)
            std::memset(pixels + uint64_t(cinfo.output_scanline) * stride, 0,
                        uint64_t(cinfo.output_height - cinfo.output_scanline) * stride);
        return;
    }
    decoder->create();
    startDecoding(cinfo, private_copy, forced_colorspace,
                  dctDenominator(denominator < 1 ? 1 : denominator > kMaxDenominator ? kMaxDenominator : denominator));
    // Rows go straight into the image.
    if (!deliversImageRows(cinfo))
        return;

    image->bps = 8;
    image->spp = cinfo.output_components == 1 ? 1 : 3;
    image->resize(int(cinfo.output_width), int(cinfo.output_height));
    // The buffer is read directly: getRawData would come back here.
    pixels = image->getRawData();
    stride = image->stride();
    if (!pixels)
        return;
    readRows(cinfo, pixels, stride, cinfo.output_height, cmykRowFor(cinfo));
    blackFrom(pixels, stride, cinfo.output_scanline, cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
}
