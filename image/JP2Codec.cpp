// The JPEG 2000 codec: OpenJPEG encodes and decodes the codestream; the JP2
// boxes around it are ours, so the capture resolution travels with the file.
//
// OpenJPEG works on 32-bit samples per component. Our packed rows are
// spread into them for encoding and gathered back after decoding; samples of
// a precision that no pixel format holds are scaled to the next format's
// depth (a 12-bit file becomes 16-bit).

#include "image/JP2Codec.hpp"

#include "image/CodecIO.hpp"
#include "image/CodecNotes.hpp"
#include "image/Image.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string_view>

namespace {

constexpr char kSignatureBox[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', '\x87', '\n'};
constexpr unsigned char kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Enumerated colour spaces of the JP2 header's colour box ("colr").
constexpr uint32_t kEnumSRGB = 16;
constexpr uint32_t kEnumGray = 17;

// The first line of an error from OpenJPEG; a call reports at most one.
struct Messages {
    std::string first;
};

void onError(const char* message, void* data)
{
    auto* messages = static_cast<Messages*>(data);
    if (messages->first.empty()) {
        messages->first = message;
        while (!messages->first.empty() && messages->first.back() == '\n')
            messages->first.pop_back();
    }
}

void ignore(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using OpjImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

void setHandlers(opj_codec_t* codec, Messages& messages)
{
    opj_set_error_handler(codec, onError, &messages);
    opj_set_warning_handler(codec, ignore, nullptr);
    opj_set_info_handler(codec, ignore, nullptr);
}

// A byte string as OpenJPEG's stream: read from, or written at a position
// that seeks may move back (the encoder patches lengths).
struct Bytes {
    std::string* data;
    size_t pos = 0;
};

OPJ_SIZE_T readBytes(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* b = static_cast<Bytes*>(user);
    if (b->pos >= b->data->size())
        return OPJ_SIZE_T(-1);
    const size_t count = std::min<size_t>(n, b->data->size() - b->pos);
    std::memcpy(buffer, b->data->data() + b->pos, count);
    b->pos += count;
    return count;
}

OPJ_SIZE_T writeBytes(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* b = static_cast<Bytes*>(user);
    if (b->data->size() < b->pos + n)
        b->data->resize(b->pos + n);
    std::memcpy(b->data->data() + b->pos, buffer, n);
    b->pos += n;
    return n;
}

OPJ_OFF_T skipBytes(OPJ_OFF_T n, void* user)
{
    auto* b = static_cast<Bytes*>(user);
    if (n < 0 && size_t(-n) > b->pos)
        return -1;
    b->pos = size_t(OPJ_OFF_T(b->pos) + n);
    return n;
}

OPJ_BOOL seekBytes(OPJ_OFF_T n, void* user)
{
    auto* b = static_cast<Bytes*>(user);
    if (n < 0)
        return OPJ_FALSE;
    b->pos = size_t(n);
    return OPJ_TRUE;
}

StreamPtr byteStream(Bytes& bytes, bool input)
{
    StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE));
    if (!stream)
        return stream;
    opj_stream_set_user_data(stream.get(), &bytes, nullptr);
    if (input) {
        opj_stream_set_user_data_length(stream.get(), bytes.data->size());
        opj_stream_set_read_function(stream.get(), readBytes);
    } else {
        opj_stream_set_write_function(stream.get(), writeBytes);
    }
    opj_stream_set_skip_function(stream.get(), skipBytes);
    opj_stream_set_seek_function(stream.get(), seekBytes);
    return stream;
}

// --- JP2 boxes ---------------------------------------------------------------

void appendBE16(std::string& out, uint32_t v)
{
    out += char(v >> 8);
    out += char(v);
}

void appendBE32(std::string& out, uint32_t v)
{
    uint8_t b[4];
    storeBE32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

std::string box(const char* type, const std::string& payload)
{
    std::string out;
    appendBE32(out, uint32_t(8 + payload.size()));
    out.append(type, 4);
    return out + payload;
}

// Grid points per metre as N / D x 10^E with N and D of 16 bits: one inch is
// 0.0254 m = 127 / 5000 m, so dpi x 5000 / 127 is exact with E = 2 (N = 50 x
// dpi) up to 1310 dpi and with E = 3 (N = 5 x dpi) up to 13107 dpi.
std::string resolutionBox(int xres, int yres)
{
    const int larger = std::max(xres, yres);
    if (xres <= 0 || yres <= 0 || larger > 13107)
        return {};
    const int exponent = larger * 50 <= 0xFFFF ? 2 : 3;
    const int factor = exponent == 2 ? 50 : 5;
    std::string resc;
    appendBE16(resc, uint32_t(yres * factor));
    appendBE16(resc, 127);
    appendBE16(resc, uint32_t(xres * factor));
    appendBE16(resc, 127);
    resc += char(exponent);
    resc += char(exponent);
    return box("res ", box("resc", resc));
}

std::string jp2File(const Image& image, int precision, const std::string& codestream)
{
    std::string ihdr;
    appendBE32(ihdr, uint32_t(image.h));
    appendBE32(ihdr, uint32_t(image.w));
    appendBE16(ihdr, image.spp);
    ihdr += char(precision - 1);  // unsigned samples
    ihdr += char(7);              // the wavelet coding of JPEG 2000
    ihdr += char(0);              // the colour space is known
    ihdr += char(0);              // no intellectual property box
    std::string colr(1, char(1));  // enumerated colour space
    colr += std::string(2, '\0');
    appendBE32(colr, image.spp >= 3 ? kEnumSRGB : kEnumGray);
    std::string header = box("ihdr", ihdr) + box("colr", colr);
    if (image.spp == 4) {
        // The fourth channel is an opacity for the whole image.
        std::string cdef;
        appendBE16(cdef, 4);
        for (uint32_t c = 0; c < 4; ++c) {
            appendBE16(cdef, c);
            appendBE16(cdef, c == 3 ? 1 : 0);
            appendBE16(cdef, c == 3 ? 0 : c + 1);
        }
        header += box("cdef", cdef);
    }
    header += resolutionBox(image.xres, image.yres);

    std::string ftyp("jp2 ", 4);
    appendBE32(ftyp, 0);
    ftyp.append("jp2 ", 4);
    return std::string(kSignatureBox, sizeof kSignatureBox) + box("ftyp", ftyp) + box("jp2h", header) +
           box("jp2c", codestream);
}

// Calls `visit(type, payload, size)` for each box in [begin, end); stops at
// a box that runs past the end. A length of 0 runs to the end.
template <class Visit>
void walkBoxes(const uint8_t* begin, const uint8_t* end, Visit visit)
{
    while (end - begin >= 8) {
        uint64_t length = loadBE32(begin);
        size_t header = 8;
        if (length == 1) {
            if (end - begin < 16)
                return;
            length = uint64_t(loadBE32(begin + 8)) << 32 | loadBE32(begin + 12);
            header = 16;
        } else if (length == 0) {
            length = uint64_t(end - begin);
        }
        if (length < header || length > uint64_t(end - begin))
            return;
        visit(std::string(reinterpret_cast<const char*>(begin + 4), 4), begin + header, size_t(length - header));
        begin += length;
    }
}

// Grid points per metre as whole dots per inch. The box's exponent reaches
// 10^127, so a value no int holds is no resolution (0) rather than whatever
// the conversion would make of it.
int dotsPerInch(double perMetre)
{
    const double dpi = std::round(perMetre * 0.0254);
    return dpi >= 0 && dpi <= INT_MAX ? int(dpi) : 0;
}

// The capture (else display) resolution of a JP2 file in dots per inch; 0
// where none is given.
void readResolution(const std::string& file, int& xres, int& yres)
{
    xres = yres = 0;
    const auto* begin = reinterpret_cast<const uint8_t*>(file.data());
    bool haveCapture = false;
    auto resolution = [&](const std::string& type, const uint8_t* p, size_t n) {
        if ((type != "resc" && type != "resd") || n < 10 || (haveCapture && type == "resd"))
            return;
        const double vn = loadBE16(p), vd = loadBE16(p + 2), hn = loadBE16(p + 4), hd = loadBE16(p + 6);
        const auto ve = int8_t(p[8]), he = int8_t(p[9]);
        if (vd == 0 || hd == 0)
            return;
        yres = dotsPerInch(vn / vd * std::pow(10.0, ve));
        xres = dotsPerInch(hn / hd * std::pow(10.0, he));
        haveCapture = type == "resc";
    };
    walkBoxes(begin, begin + file.size(), [&](const std::string& type, const uint8_t* p, size_t n) {
        if (type != "jp2h")
            return;
        walkBoxes(p, p + n, [&](const std::string& inner, const uint8_t* q, size_t m) {
            if (inner == "res ")
                walkBoxes(q, q + m, resolution);
        });
    });
}

// --- The main header, before OpenJPEG -----------------------------------------

// OpenJPEG sets up every tile of the grid when it reads the main header, some
// kilobytes each, before a byte of tile data is read. So the image size and
// the tile grid are checked from the header's SIZ segment first: a file of a
// few bytes declaring tens of thousands of tiles is refused there.

// Each tile has a tile-part of its own: a start of tile segment (12 bytes), a
// start of data marker (2) and at least a byte per component.
constexpr uint64_t kLeastTileBytes = 14;
// Tile-parts name their tile in 16 bits, 65535 not being an index.
constexpr uint64_t kMostTiles = 65535;

// The codestream of a file: the payload of its contiguous codestream box, or
// the whole file when it is a bare codestream. A codestream box cut short by
// the end of the file holds what is there, as OpenJPEG reads it. Empty when
// there is none.
std::string_view codestreamOf(const std::string& file, bool boxed)
{
    if (!boxed)
        return file;
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    size_t at = 0;
    while (file.size() - at >= 8) {
        uint64_t length = loadBE32(bytes + at);
        size_t header = 8;
        if (length == 1 && file.size() - at >= 16) {
            length = uint64_t(loadBE32(bytes + at + 8)) << 32 | loadBE32(bytes + at + 12);
            header = 16;
        }
        if (file.compare(at + 4, 4, "jp2c") == 0) {
            const size_t rest = file.size() - at - header;
            const size_t size = length > header ? size_t(std::min<uint64_t>(length - header, rest)) : rest;
            return std::string_view(file).substr(at + header, size);  // a length of 0 runs to the end
        }
        if (length < header || length > file.size() - at)
            break;
        at += length;
    }
    return {};
}

// Empty when the codestream's image size and tile grid may be handed to
// OpenJPEG, else why not. The SIZ segment follows the start of codestream
// marker directly; what else is wrong in it is left for OpenJPEG to say.
std::string gridRefusal(std::string_view codestream)
{
    constexpr size_t kSizEnd = 42;  // SOC, then SIZ up to its component count
    const auto* p = reinterpret_cast<const uint8_t*>(codestream.data());
    if (codestream.size() < kSizEnd || std::memcmp(p, kCodestreamStart, sizeof kCodestreamStart) != 0)
        return "no image size at the start of the codestream";
    const uint64_t xsiz = loadBE32(p + 8), ysiz = loadBE32(p + 12), xosiz = loadBE32(p + 16),
                   yosiz = loadBE32(p + 20), xtsiz = loadBE32(p + 24), ytsiz = loadBE32(p + 28),
                   xtosiz = loadBE32(p + 32), ytosiz = loadBE32(p + 36), components = loadBE16(p + 40);
    if (xosiz >= xsiz || yosiz >= ysiz || xtsiz == 0 || ytsiz == 0 || xtosiz > xosiz || ytosiz > yosiz)
        return "the image and tile sizes contradict each other";
    const uint64_t width = xsiz - xosiz, height = ysiz - yosiz;
    if (std::string tooLarge = pixelLimitMessage(width, height); !tooLarge.empty())
        return tooLarge;
    if (components < 1 || components > 4)
        return "unsupported number of components";
    const uint64_t tiles = ((xsiz - xtosiz + xtsiz - 1) / xtsiz) * ((ysiz - ytosiz + ytsiz - 1) / ytsiz);
    const uint64_t room = std::min<uint64_t>(kMostTiles, codestream.size() / (kLeastTileBytes + components));
    if (tiles > room)
        return "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels in " +
               std::to_string(tiles) + " tiles: a codestream of " + std::to_string(codestream.size()) +
               " bytes holds at most " + std::to_string(room);
    return {};
}

// --- Pixels --------------------------------------------------------------------

// The pixel format a decoded image gets: samples per pixel and bits.
struct Layout {
    int spp = 0;
    int bps = 0;
    int components = 0;  // components taken from the file
};

// Refuses what no pixel format holds or what we cannot map sample by sample.
bool chooseLayout(const opj_image_t& header, Layout& layout, std::string& why)
{
    const int n = int(header.numcomps);
    if (n < 1 || n > 4) {
        why = "unsupported number of components";
        return false;
    }
    if (header.color_space == OPJ_CLRSPC_SYCC || header.color_space == OPJ_CLRSPC_EYCC ||
        header.color_space == OPJ_CLRSPC_CMYK) {
        why = "unsupported colour space";
        return false;
    }
    const unsigned precision = header.comps[0].prec;
    for (int c = 0; c < n; ++c) {
        const opj_image_comp_t& comp = header.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec != precision) {
            why = "subsampled or mixed components are not supported";
            return false;
        }
    }
    if (precision < 1 || precision > 16) {
        why = "unsupported sample precision";
        return false;
    }
    const bool colour = n >= 3;
    layout.components = colour ? n : 1;  // a grey image's alpha is dropped
    layout.spp = layout.components;
    if (colour) {
        layout.bps = precision <= 8 ? 8 : 16;
        if (layout.bps == 16 && layout.spp == 4)
            layout.spp = layout.components = 3;  // no 16-bit RGBA format: the alpha goes
    } else {
        layout.bps = precision == 1 || precision == 2 || precision == 4 || precision == 8 ? int(precision)
                     : precision < 8                                                       ? 8
                                                                                           : 16;
    }
    return true;
}

// Maps a decoded sample of `precision` bits onto `bps` bits.
inline uint32_t scaleSample(int32_t value, int32_t offset, unsigned precision, int bps)
{
    const int64_t shifted = int64_t(value) + offset;
    const int64_t top = (int64_t(1) << precision) - 1;
    const int64_t v = std::clamp<int64_t>(shifted, 0, top);
    if (int(precision) == bps)
        return uint32_t(v);
    const int64_t out = (int64_t(1) << bps) - 1;
    return uint32_t((v * out + top / 2) / top);
}

void gatherPixels(const opj_image_t& decoded, const Layout& layout, Image& image, uint8_t* pixels)
{
    const uint32_t stride = image.stride();
    const unsigned precision = decoded.comps[0].prec;
    const int32_t offset = decoded.comps[0].sgnd ? int32_t(1) << (precision - 1) : 0;
    for (int y = 0; y < image.h; ++y) {
        uint8_t* row = pixels + uint64_t(y) * stride;
        if (layout.bps < 8)
            std::memset(row, 0, stride);
        for (int x = 0; x < image.w; ++x) {
            for (int c = 0; c < layout.components; ++c) {
                const int32_t raw = decoded.comps[c].data[size_t(y) * decoded.comps[c].w + size_t(x)];
                const uint32_t v = scaleSample(raw, offset, precision, layout.bps);
                const size_t i = size_t(x) * size_t(layout.spp) + size_t(c);
                if (layout.bps == 8)
                    row[i] = uint8_t(v);
                else if (layout.bps == 16)
                    reinterpret_cast<uint16_t*>(row)[i] = uint16_t(v);
                else {
                    const size_t bit = i * size_t(layout.bps);
                    row[bit / 8] |= uint8_t(v << (8 - layout.bps - bit % 8));
                }
            }
        }
    }
}

void spreadPixels(const Image& image, const uint8_t* pixels, opj_image_t& target)
{
    const uint32_t stride = image.stride();
    const int bps = image.bps, spp = image.spp;
    const uint32_t mask = (uint32_t(1) << bps) - 1;
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* row = pixels + uint64_t(y) * stride;
        for (int x = 0; x < image.w; ++x) {
            for (int c = 0; c < spp; ++c) {
                const size_t i = size_t(x) * size_t(spp) + size_t(c);
                uint32_t v;
                if (bps == 8)
                    v = row[i];
                else if (bps == 16)
                    v = reinterpret_cast<const uint16_t*>(row)[i];
                else {
                    const size_t bit = i * size_t(bps);
                    v = uint32_t(row[bit / 8] >> (8 - bps - bit % 8)) & mask;
                }
                target.comps[c].data[size_t(y) * size_t(image.w) + size_t(x)] = int32_t(v);
            }
        }
    }
}

bool encodeCodestream(const Image& image, const uint8_t* pixels, int quality, std::string& codestream,
                      std::string& why)
{
    const int spp = image.spp;
    opj_image_cmptparm_t params[4] = {};
    for (int c = 0; c < spp; ++c) {
        params[c].dx = params[c].dy = 1;
        params[c].w = OPJ_UINT32(image.w);
        params[c].h = OPJ_UINT32(image.h);
        params[c].prec = image.bps;
        params[c].sgnd = 0;
    }
    OpjImagePtr target(opj_image_create(OPJ_UINT32(spp), params, spp >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!target) {
        why = "out of memory";
        return false;
    }
    target->x0 = target->y0 = 0;
    target->x1 = OPJ_UINT32(image.w);
    target->y1 = OPJ_UINT32(image.h);
    if (spp == 4)
        target->comps[3].alpha = 1;
    spreadPixels(image, pixels, *target);

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    const bool lossless = quality >= 100 || image.bps < 8;
    parameters.irreversible = lossless ? 0 : 1;
    parameters.tcp_rates[0] = lossless ? 0 : float(101 - std::max(quality, 0));
    parameters.tcp_mct = spp >= 3 ? 1 : 0;
    // Each resolution level halves the image; the smallest must keep a pixel.
    const int smaller = std::min(image.w, image.h);
    while (parameters.numresolution > 1 && (1 << (parameters.numresolution - 1)) > smaller)
        --parameters.numresolution;

    Messages messages;
    CodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
    Bytes bytes{&codestream};
    StreamPtr stream = byteStream(bytes, false);
    if (!codec || !stream) {
        why = "out of memory";
        return false;
    }
    setHandlers(codec.get(), messages);
    const bool encoded = opj_setup_encoder(codec.get(), &parameters, target.get()) &&
                         opj_start_compress(codec.get(), target.get(), stream.get()) &&
                         opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
    if (!encoded)
        why = messages.first.empty() ? "encoding failed" : messages.first;
    return encoded;
}

// Decodes the header (and with `pixels` the whole image) of a kept file.
OpjImagePtr decode(const std::string& file, bool pixels, std::string& why)
{
    const bool boxed = file.size() >= sizeof kSignatureBox && file.compare(0, 12, kSignatureBox, 12) == 0;
    why = gridRefusal(codestreamOf(file, boxed));
    if (!why.empty())
        return nullptr;
    Messages messages;
    CodecPtr codec(opj_create_decompress(boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    std::string& data = const_cast<std::string&>(file);  // only read
    Bytes bytes{&data};
    StreamPtr stream = byteStream(bytes, true);
    if (!codec || !stream) {
        why = "out of memory";
        return nullptr;
    }
    setHandlers(codec.get(), messages);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* raw = nullptr;
    bool ok = opj_setup_decoder(codec.get(), &parameters) && opj_read_header(stream.get(), codec.get(), &raw);
    OpjImagePtr image(raw);
    if (ok && pixels)
        ok = opj_decode(codec.get(), stream.get(), image.get()) && opj_end_decompress(codec.get(), stream.get());
    if (!ok) {
        why = messages.first.empty() ? "not a readable JPEG 2000 file" : messages.first;
        return nullptr;
    }
    return image;
}

bool hasPrefix(std::istream& stream, const char* prefix, size_t n)
{
    char head[12];
    stream.read(head, std::streamsize(n));
    const bool match = size_t(stream.gcount()) == n && std::memcmp(head, prefix, n) == 0;
    stream.clear();
    stream.seekg(-std::streamoff(stream.gcount()), std::ios::cur);
    return match;
}

// The whole rest of the stream.
bool slurp(std::istream& stream, std::string& out)
{
    const int64_t left = bytesLeft(stream);
    if (left > 0) {
        out.resize(size_t(left));
        return readExact(stream, out.data(), out.size());
    }
    out.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !out.empty();
}

}  // namespace

JP2Codec::JP2Codec() = default;

JP2Codec::JP2Codec(Image* image, std::string kept) : ImageCodec(image), kept(std::move(kept)) {}

std::string JP2Codec::getID()
{
    return "JP2";
}

int JP2Codec::readImage(std::istream* stream, Image& image, const std::string&)
{
    if (!hasPrefix(*stream, kSignatureBox, sizeof kSignatureBox) &&
        !hasPrefix(*stream, reinterpret_cast<const char*>(kCodestreamStart), sizeof kCodestreamStart))
        return 0;
    std::string file;
    if (!slurp(*stream, file))
        return 0;
    std::string why;
    OpjImagePtr header = decode(file, false, why);
    Layout layout;
    if (header && !chooseLayout(*header, layout, why))
        header.reset();
    if (!header) {
        // The header promises what the file cannot hold, or is damaged.
        CodecImplausible() << "JP2Codec: " << why;
        return 0;
    }
    const uint64_t w = header->x1 - header->x0, h = header->y1 - header->y0;  // within the pixel limit
    int xres = 0, yres = 0;
    readResolution(file, xres, yres);
    image.setRawData(nullptr);
    image.w = int32_t(w);
    image.h = int32_t(h);
    image.spp = uint8_t(layout.spp);
    image.bps = uint8_t(layout.bps);
    image.rowstride = 0;
    image.setResolution(xres, yres);
    image.setCodec(new JP2Codec(&image, std::move(file)));
    return 1;
}

void JP2Codec::decodeNow(Image* image)
{
    std::string why;
    OpjImagePtr decoded = decode(kept, true, why);
    Layout layout;
    if (decoded && !chooseLayout(*decoded, layout, why))
        decoded.reset();
    if (decoded && (decoded->comps[0].w != OPJ_UINT32(image->w) || decoded->comps[0].h != OPJ_UINT32(image->h))) {
        why = "the decoded size differs from the header's";
        decoded.reset();
    }
    if (!decoded) {
        std::cerr << "JP2Codec: " << why << std::endl;
        return;
    }
    image->spp = uint8_t(layout.spp);
    image->bps = uint8_t(layout.bps);
    image->resize(image->w, image->h);
    // The buffer is read directly: getRawData would come back here.
    gatherPixels(*decoded, layout, *image, image->getRawData());
}

bool JP2Codec::writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress)
{
    std::string options = compress;
    std::transform(options.begin(), options.end(), options.begin(), [](unsigned char c) { return std::tolower(c); });
    std::set<std::string> words;
    size_t start = 0;
    while (start <= options.size()) {
        const size_t end = options.find_first_of(",;|", start);
        const std::string word = options.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!word.empty())
            words.insert(word);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const bool cache = words.erase("cache");
    if (!words.empty())
        std::cerr << "JP2Codec: unrecognized encoding options '" << compress << "'" << std::endl;

    auto put = [stream](const std::string& bytes) {
        if (!stream)
            return true;
        stream->write(bytes.data(), std::streamsize(bytes.size()));
        return bool(*stream);
    };

    // The file this codec read or made passes through while it is what the
    // pixels are: unmodified, and with the resolution it was written with.
    if (_image == &image && !image.modified && !image.meta_modified && !kept.empty())
        return put(kept);

    if (image.w < 1 || image.h < 1 || !isPixelFormat(image)) {
        std::cerr << "JP2Codec: cannot write an image without a known pixel format and size" << std::endl;
        return false;
    }
    const uint8_t* pixels = image.getRawData();
    if (!pixels) {
        std::cerr << "JP2Codec: the image has no pixels to write" << std::endl;
        return false;
    }
    std::string codestream, why;
    if (!encodeCodestream(image, pixels, quality, codestream, why)) {
        std::cerr << "JP2Codec: " << why << std::endl;
        return false;
    }
    std::string file = jp2File(image, image.bps, codestream);
    if (!cache)
        return put(file);
    auto* codec = new JP2Codec(&image, std::move(file));
    image.setCodec(codec);
    return put(codec->kept);
}

JP2Codec& jp2_loader()
{
    static JP2Codec prototype;
    return prototype;
}
