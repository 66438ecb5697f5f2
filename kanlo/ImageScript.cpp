// The script class "Image": construction, filling from files, encoded bytes
// and raw samples, encoding back to bytes, geometry, resolution and single
// pixels.
//
// The methods are free functions over XImage, bound as methods. Whatever the
// imaging library throws (no memory, "stride overflow", a codec's read error)
// reaches the script as a Lua error through the binding layer; an operation
// that fails that way leaves the image's layout and geometry consistent with
// its buffer, so nothing later reads past it.
//
// Every method that fills an image counts the pixel memory the image now
// stands for with the state's context, so that images a script leaves to
// the collector are collected before they pile up.

#include "kanlo/KanloClasses.hpp"

#include "image/ImageCodec.hpp"
#include "image/ImageIterator.hpp"
#include "image/XImage.hpp"
#include "kanlo/KanloContext.hpp"
#include "processing/Composition.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using LuaWrapper::BadArgument;

// The bytes of the image's rows in 64 bits, without the checks of stride():
// whatever a failed read left behind is counted, never thrown about.
uint64_t pixelBytes(const Image& image)
{
    const uint64_t row = image.rowstride ? image.rowstride : (uint64_t(image.w > 0 ? image.w : 0) * image.spp * image.bps + 7) / 8;
    return row * uint64_t(image.h > 0 ? image.h : 0);
}

// Ends a method that filled the image, with `results` values on the stack.
int filled(lua_State* L, const Image& image, int results)
{
    KanloContext::notePixelMemory(L, pixelBytes(image));
    return results;
}

// ---- import and export ---------------------------------------------------------

int setImage(lua_State* L, XImage& image, std::string path, std::optional<std::string> options)
{
    lua_pushboolean(L, ImageCodec::Read(path, image, options.value_or(""), 0) != 0);
    return filled(L, image, 1);
}

int setImageMem(lua_State* L, XImage& image, std::string_view bytes, std::optional<std::string> codec,
                std::optional<std::string> options, std::optional<int> index)
{
    // The Lua string may be collected as soon as the call returns, while a
    // codec that decodes later (the PDF reader) keeps reading its stream: the
    // stream holds a copy of the bytes and, on a negative result, belongs to
    // that codec.
    auto stream = std::make_unique<std::istringstream>(std::string(bytes));
    const int result =
        ImageCodec::Read(stream.get(), image, codec.value_or(""), options.value_or(""), index.value_or(0));
    if (result < 0)
        stream.release();
    lua_pushboolean(L, result != 0);
    return filled(L, image, 1);
}

int writeImageMem(lua_State* L, XImage& image, std::string codec, std::optional<int> quality,
                  std::optional<std::string> options)
{
    std::ostringstream out;
    // By codec name only: no file name, so no extension chooses the format.
    if (!ImageCodec::Write(&out, image, codec, "", quality.value_or(100), options.value_or("")) || !out)
        return 0;
    const std::string_view bytes = out.view();
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

int codecID(lua_State* L, XImage& image)
{
    ImageCodec* codec = image.getCodec();
    if (!codec)
        return 0;
    const std::string id = codec->getID();
    lua_pushlstring(L, id.data(), id.size());
    return 1;
}

// ---- raw samples --------------------------------------------------------------------

// Gives the image a new sample layout and packed rows. When that fails (no
// memory, a row beyond 32 bits) the image keeps its old layout and geometry
// and the exception goes on to the script.
void reshape(Image& image, int width, int height, int spp, int bps)
{
    if (width < 0)
        throw BadArgument(1, "negative width");
    if (height < 0)
        throw BadArgument(2, "negative height");
    const uint8_t oldSpp = image.spp, oldBps = image.bps;
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);
    try {
        image.resize(width, height, 0);
    } catch (...) {
        image.spp = oldSpp;
        image.bps = oldBps;
        throw;
    }
}

// The bytes of the packed rows; 0 when there are none, and then the buffer
// is not touched (it may be a lazily read image's, still undecoded).
uint64_t packedSize(const Image& image)
{
    return uint64_t(image.stride()) * uint64_t(image.h);
}

int setImageData(lua_State* L, XImage& image, int width, int height, int spp, int bps, std::string_view bytes,
                 std::optional<bool> swap, std::optional<bool> shortData)
{
    reshape(image, width, height, spp, bps);
    const uint64_t wanted = packedSize(image);
    uint64_t length = std::min<uint64_t>(wanted, bytes.size());
    if (bytes.size() < wanted && !shortData.value_or(false))
        std::cerr << "setImageData: short " << wanted << " " << bytes.size() << std::endl;
    if (wanted == 0) {
        image.setRawData();
        return 0;
    }

    uint8_t* pixels = image.getRawData();
    const auto* from = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!swap.value_or(false)) {
        std::memcpy(pixels, from, length);
    } else {
        // Units of 16 or 32 bits with their bytes reversed. Only whole units
        // of short data are stored: the bytes of a last, partial unit would
        // have to come from beyond the string.
        const int bits = spp * bps;
        const uint64_t unit = bits == 16 ? 2 : bits == 32 ? 4 : 0;
        if (unit == 0)
            std::cerr << "setImageData: unsupported depth: " << bits << std::endl;
        length = unit ? length - length % unit : 0;
        for (uint64_t i = 0; i < length; i += unit)
            for (uint64_t k = 0; k < unit; ++k)
                pixels[i + k] = from[i + unit - 1 - k];
    }
    // Rows the data did not reach are black rather than whatever the buffer
    // held before.
    std::memset(pixels + length, 0, wanted - length);
    image.setRawData();
    return filled(L, image, 0);
}

// One colour channel of a packed pixel, scaled to 0..255 in unsigned 32-bit
// arithmetic. A zero mask means the channel is absent: 0. Only the low byte
// of the shift counts, and a shift past the pixel's 32 bits leaves nothing.
uint8_t maskedChannel(uint32_t pixel, int shift, uint32_t mask)
{
    if (mask == 0)
        return 0;
    const unsigned bitShift = unsigned(shift) & 0xFFu;
    const uint32_t field = bitShift < 32 ? (pixel >> bitShift) & mask : 0;
    return uint8_t(field * 255u / mask);
}

int setImageDataSpec(lua_State* L, XImage& image, int width, int height, int bits, bool nativeOrder, std::string_view bytes,
                      std::optional<int> redShift, std::optional<int> redMask, std::optional<int> greenShift,
                      std::optional<int> greenMask, std::optional<int> blueShift, std::optional<int> blueMask,
                      std::optional<int> alphaShift, std::optional<int> alphaMask)
{
    const uint32_t masks[4] = {uint32_t(redMask.value_or(0)), uint32_t(greenMask.value_or(0)),
                               uint32_t(blueMask.value_or(0)), uint32_t(alphaMask.value_or(0))};
    const int shifts[4] = {redShift.value_or(0), greenShift.value_or(0), blueShift.value_or(0),
                           alphaShift.value_or(0)};
    const int channels = masks[3] ? 4 : 3;
    reshape(image, width, height, channels, 8);
    const uint64_t wanted = packedSize(image);
    if (wanted == 0) {
        image.setRawData();
        return 0;
    }
    uint8_t* out = image.getRawData();
    // Pixels the data do not reach stay black.
    std::memset(out, 0, wanted);
    image.setRawData();

    const int unit = bits == 8 ? 1 : (bits == 15 || bits == 16) ? 2 : bits == 32 ? 4 : 0;
    if (unit == 0) {
        std::cerr << "doBLIT: unsupported depth: " << bits << std::endl;
        return filled(L, image, 0);
    }
    // Counted in 64 bits: width x height x bytes per pixel exceeds 32 bits
    // for large pages.
    const uint64_t count = std::min<uint64_t>(uint64_t(image.w) * uint64_t(image.h), bytes.size() / unit);
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    for (uint64_t i = 0; i < count; ++i, in += unit, out += channels) {
        uint32_t pixel;
        if (unit == 1) {
            pixel = *in;
        } else if (unit == 2) {
            uint16_t v;
            std::memcpy(&v, in, 2);
            pixel = nativeOrder ? v : __builtin_bswap16(v);
        } else {
            std::memcpy(&pixel, in, 4);
            if (!nativeOrder)
                pixel = __builtin_bswap32(pixel);
        }
        for (int c = 0; c < channels; ++c)
            out[c] = maskedChannel(pixel, shifts[c], masks[c]);
    }
    return filled(L, image, 0);
}

// ---- geometry and resolution ----------------------------------------------------

// False, with the geometry kept, for a size that cannot be allocated, a
// negative size and a stride below the packed row (which would leave the
// buffer shorter than the rows every later operation walks).
bool resizeImage(XImage& image, int width, int height, int stride)
{
    if (width < 0 || height < 0 || stride < 0)
        return false;
    const uint64_t packedRow = (uint64_t(width) * image.spp * image.bps + 7) / 8;
    if (packedRow > UINT32_MAX || (stride != 0 && uint64_t(stride) < packedRow))
        return false;
    try {
        image.resize(width, height, unsigned(stride));
    } catch (const std::bad_alloc&) {
        return false;  // resize kept the previous geometry
    }
    return true;
}

int resize(lua_State* L, XImage& image, int width, int height, std::optional<int> stride)
{
    lua_pushboolean(L, resizeImage(image, width, height, stride.value_or(0)));
    return filled(L, image, 1);
}

int width(XImage& image)
{
    return image.w;
}

int height(XImage& image)
{
    return image.h;
}

int getSPP(XImage& image)
{
    return image.spp;
}

int getBPS(XImage& image)
{
    return image.bps;
}

int size(lua_State* L, XImage& image)
{
    lua_pushinteger(L, image.w);
    lua_pushinteger(L, image.h);
    return 2;
}

int resolution(lua_State* L, XImage& image)
{
    lua_pushinteger(L, image.xres);
    lua_pushinteger(L, image.yres);
    return 2;
}

void setResolution(XImage& image, int x, std::optional<int> y)
{
    image.setResolution(x, y.value_or(x));
}

// ---- single pixels ------------------------------------------------------------------

// Where a layout outside the eight pixel formats is reported from. Such a
// layout may still have a known spp x bps (2 samples of 8 bits make 16, as
// gray does), so it is told by the samples themselves.
constexpr const char* kThisFile = "kanlo/ImageScript";

bool inside(const Image& image, int x, int y)
{
    return x >= 0 && y >= 0 && x < image.w && y < image.h;
}

int pixel(lua_State* L, XImage& image, int x, int y)
{
    if (!inside(image, x, y) || !image.getRawData())
        return 0;
    const int values = image.spp == 1 ? 1 : image.spp == 4 ? 4 : 3;
    if (!isPixelFormat(image)) {
        reportUnhandledLayout(kThisFile, __LINE__);
        for (int i = 0; i < values; ++i)
            lua_pushnumber(L, 0);
        return values;
    }
    const int type = image.Type();
    Image::const_iterator it = Image::const_iterator(&image, false).at(x, y);
    *it;
    // Bit formats load as 0..255 already; 16-bit samples are raw.
    const double scale = type == GRAY16 || type == RGB16 ? 65535.0 : 255.0;
    for (int i = 0; i < values; ++i)
        lua_pushnumber(L, it.value[i] / scale);
    return values;
}

void setPixel(XImage& image, int x, int y, std::optional<double> r, std::optional<double> g,
              std::optional<double> b, std::optional<double> a)
{
    if (!inside(image, x, y) || !image.getRawData())
        return;
    if (!isPixelFormat(image)) {
        reportUnhandledLayout(kThisFile, __LINE__);
        return;
    }
    Image::iterator it = Image::iterator(&image, false).at(x, y);
    *it;  // sub-byte formats keep the other samples of the byte
    it.setRGB(clampUnit(r.value_or(0)), clampUnit(g.value_or(0)), clampUnit(b.value_or(0)));
    it.setA(int(clampUnit(a.value_or(0)) * 255));
    it.set();
    image.setRawData();
}

int copyRect(lua_State* L, XImage& image, int x, int y, int w, int h, XImage& source, int sx, int sy)
{
    // Counted only when the copy may convert the image to the source's
    // format, the one case that allocates.
    const bool converts = image.spp != source.spp || image.bps != source.bps;
    copy(image, x, y, w, h, source, sx, sy);
    return converts ? filled(L, image, 0) : 0;
}

}  // namespace

void openImageClass(lua_State* L)
{
    using namespace LuaWrapper;
    DeclareToLua<XImage>(L, kKanloModule);
    ExportToLua<CtorWrapper_0<XImage>>(L, kKanloModule, "new");
    ExportToLua<CtorWrapper_1<XImage, XImage&>>(L, kKanloModule, "newFromImage");
    exportDestructor<XImage>(L);

    ExportToLua<MethodWrapper_N_2<XImage, &setImage>>(L, kKanloModule, "setImage");
    ExportToLua<MethodWrapper_N_4<XImage, &setImageMem>>(L, kKanloModule, "setImageMem");
    ExportToLua<MethodWrapper_N_7<XImage, &setImageData>>(L, kKanloModule, "setImageData");
    // Thirteen arguments: past the numbered families, so the general form.
    ExportToLua<MethodWrapper<XImage, Results::own, &setImageDataSpec>>(L, kKanloModule, "setImageDataSpec");
    ExportToLua<MethodWrapper_N_3<XImage, &writeImageMem>>(L, kKanloModule, "writeImageMem");
    ExportToLua<MethodWrapper_N_0<XImage, &codecID>>(L, kKanloModule, "codecID");
    ExportToLua<MethodWrapper_N_3<XImage, &resize>>(L, kKanloModule, "resize");
    ExportToLua<MethodWrapper_1_0<XImage, &width>>(L, kKanloModule, "width");
    ExportToLua<MethodWrapper_1_0<XImage, &height>>(L, kKanloModule, "height");
    ExportToLua<MethodWrapper_1_0<XImage, &getSPP>>(L, kKanloModule, "getSPP");
    ExportToLua<MethodWrapper_1_0<XImage, &getBPS>>(L, kKanloModule, "getBPS");
    ExportToLua<MethodWrapper_N_0<XImage, &size>>(L, kKanloModule, "size");
    ExportToLua<MethodWrapper_N_0<XImage, &resolution>>(L, kKanloModule, "resolution");
    ExportToLua<MethodWrapper_0_2<XImage, &setResolution>>(L, kKanloModule, "setResolution");
    ExportToLua<MethodWrapper_N_2<XImage, &pixel>>(L, kKanloModule, "pixel");
    ExportToLua<MethodWrapper_0_6<XImage, &setPixel>>(L, kKanloModule, "setPixel");
    ExportToLua<MethodWrapper_N_7<XImage, &copyRect>>(L, kKanloModule, "copy");
    exportImageOperations(L);
    exportImageAnalysis(L);
    exportImageDrawing(L);
}
