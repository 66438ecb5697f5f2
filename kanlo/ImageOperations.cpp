// The processing methods of the script class "Image": colour conversions,
// tone and filters, geometry, palettes, colour masks, ICC profiles and the
// deskew tables.
//
// Each method binds one operation of the imaging library (image/,
// processing/, deskew/, colour/); what a method adds is the translation of
// its Lua arguments. An image without pixels is left as it is by every
// method (a new image a method returns is then empty as well), so no
// operation reads a first pixel or a format that is not there.

#include "kanlo/KanloClasses.hpp"

#include "colour/ICCTransform.hpp"
#include "colour/RGBAComposition.hpp"
#include "deskew/Deskew.hpp"
#include "image/Colorspace.hpp"
#include "image/ImageIterator.hpp"
#include "image/Tone.hpp"
#include "image/XImage.hpp"
#include "kanlo/KanloContext.hpp"
#include "processing/AutoColor.hpp"
#include "processing/Bilevel.hpp"
#include "processing/ColourMask.hpp"
#include "processing/Composition.hpp"
#include "processing/Convolution.hpp"
#include "processing/Crop.hpp"
#include "processing/Dither.hpp"
#include "processing/Lut.hpp"
#include "processing/Median.hpp"
#include "processing/Rotate.hpp"
#include "processing/Scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using LuaWrapper::BadArgument;
using LuaWrapper::LuaTable;

// The 1-bit threshold of every conversion to black and white.
constexpr uint8_t kThreshold = 127;
// Defaults of the methods' optional arguments.
constexpr int kGrayWeights[3] = {28, 59, 11};
constexpr int kDitherShades = 2;
constexpr double kDropoutTolerance = 0.1;
constexpr int kPaletteEntryBytes = 3;
// The unsharp mask that prepares a page for a threshold.
constexpr int kBilevelRadius = 3;
constexpr double kBilevelSigma = 2.1;
// Palette indexes are at most 16 bits: more entries can never be read.
constexpr int kMaxPaletteEntries = 65536;

bool hasPixels(const Image& image)
{
    return image.w > 0 && image.h > 0;
}

// A new, empty script image pushed onto the stack. The userdata comes
// first, so that a failed allocation leaves nothing behind.
XImage& pushNewImage(lua_State* L)
{
    LuaWrapper::push<XImage>(L, nullptr);
    XImage* image = new XImage;
    *static_cast<XImage**>(lua_touserdata(L, -1)) = image;
    return *image;
}

// Counts the pixels a new image holds with the state's context.
void notePixels(lua_State* L, const Image& image)
{
    if (hasPixels(image))
        KanloContext::notePixelMemory(L, uint64_t(image.stride()) * uint64_t(image.h));
}

// ---- colour conversions ---------------------------------------------------------

void scaleImage(XImage& image, double sx, std::optional<double> sy)
{
    if (hasPixels(image))
        scale(image, sx, sy.value_or(sx), false);
}

void colorspace(XImage& image, std::string name)
{
    if (hasPixels(image))
        colorspace_by_name(image, name, kThreshold);
}

void rgb8ToGray8(XImage& image, std::optional<int> wr, std::optional<int> wg, std::optional<int> wb)
{
    if (hasPixels(image))
        colorspace_rgb8_to_gray8(image, image.spp, wr.value_or(kGrayWeights[0]), wg.value_or(kGrayWeights[1]),
                                 wb.value_or(kGrayWeights[2]));
}

void gray8ToGray1(XImage& image)
{
    if (hasPixels(image))
        colorspace_gray8_to_gray1(image, kThreshold);
}

void denoiseNeighbours(XImage& image)
{
    if (hasPixels(image))
        colorspace_gray8_denoise_neighbours(image, false);
}

void cmykToRGB(XImage& image)
{
    if (hasPixels(image))
        colorspace_cmyk_to_rgb(image);
}

// Palette entries of `entryBytes` bytes each: the first byte is gray (red,
// green and blue), a second replaces green, a third blue, a fourth is alpha.
// Bytes the string does not reach read as 0 rather than from past its end.
void dePalette(XImage& image, int count, std::string_view bytes, std::optional<int> bytesPerEntry)
{
    if (!hasPixels(image))
        return;
    const int n = bytesPerEntry.value_or(kPaletteEntryBytes);
    const int entries = std::clamp(count, 0, kMaxPaletteEntries);
    auto byteAt = [&](int64_t offset) -> uint16_t {
        return offset >= 0 && uint64_t(offset) < bytes.size() ? uint8_t(bytes[size_t(offset)]) * 257 : 0;
    };
    std::vector<uint16_t> red(entries), green(entries), blue(entries), alpha(entries);
    for (int i = 0; i < entries; ++i) {
        const int64_t at = int64_t(i) * n;
        red[i] = green[i] = blue[i] = byteAt(at);
        if (n > 1)
            green[i] = byteAt(at + 1);
        if (n > 2)
            blue[i] = byteAt(at + 2);
        if (n > 3)
            alpha[i] = byteAt(at + 3);
    }
    colorspace_de_palette(image, entries, red.data(), green.data(), blue.data(), n > 3 ? alpha.data() : nullptr);
}

// ---- masks and ICC ------------------------------------------------------------------

int colourMask(lua_State* L, XImage& image, int rlo, int rhi, int glo, int ghi, int blo, int bhi)
{
    const uint16_t low[3] = {uint16_t(rlo), uint16_t(glo), uint16_t(blo)};
    const uint16_t high[3] = {uint16_t(rhi), uint16_t(ghi), uint16_t(bhi)};
    XImage& mask = pushNewImage(L);
    if (hasPixels(image))
        color2mask(image, mask, low, high);
    notePixels(L, mask);
    return 1;
}

// A drawing colour component as a byte: clamped to 0..1 first, as every
// colour a script gives, so 1.2 stays white instead of wrapping to a dark
// byte; then truncated.
uint8_t maskColourByte(double component)
{
    return uint8_t(clampUnit(component) * 255);
}

void maskToRGBA(XImage& image)
{
    if (hasPixels(image))
        mask2rgba(image, maskColourByte(image.r), maskColourByte(image.g), maskColourByte(image.b));
}

void rgbaFrom(XImage& image, XImage& other, bool invert)
{
    if (hasPixels(image))
        rgbaFromImage(image, other, invert);
}

bool applyProfile(XImage& image, std::string_view profile)
{
    if (!hasPixels(image))
        return false;
    std::istringstream stream{std::string(profile)};
    return applyICC(image, stream);
}

// ---- tone and filters -----------------------------------------------------------------

void floydSteinberg(XImage& image, std::optional<int> shades)
{
    if (hasPixels(image))
        FloydSteinberg(image, shades.value_or(kDitherShades));
}

void invertImage(XImage& image)
{
    if (hasPixels(image))
        invert(image);
}

void autoInvertImage(XImage& image)
{
    if (hasPixels(image))
        autoInvert(image);
}

void autoWhiteImage(XImage& image)
{
    if (hasPixels(image))
        autoWhite(image);
}

void normalizeImage(XImage& image)
{
    if (hasPixels(image))
        normalize(image, 0, 0);
}

void brightnessContrastGamma(XImage& image, double brightness, double contrast, double gamma)
{
    if (hasPixels(image))
        brightness_contrast_gamma(image, brightness, contrast, gamma);
}

// One lookup table from a Lua table: t[1] .. t[256] up to the first nil,
// each the low 8 bits of its integer value (0 when not a number). Entries
// past the table's end keep the identity, so a short table changes only
// the dark values it lists.
std::vector<uint8_t> lookupTable(lua_State* L, const LuaTable& table)
{
    std::vector<uint8_t> entries(256);
    for (int i = 0; i < 256; ++i)
        entries[i] = uint8_t(i);
    table.push(L);
    for (int i = 1; i <= 256; ++i) {
        lua_rawgeti(L, -1, i);
        const bool end = lua_isnil(L, -1);
        if (!end)
            entries[i - 1] = lua_isnumber(L, -1) ? uint8_t(lua_tointeger(L, -1) & 0xFF) : 0;
        lua_pop(L, 1);
        if (end)
            break;
    }
    lua_pop(L, 1);
    return entries;
}

int lookup(lua_State* L, XImage& image, LuaTable first, std::optional<LuaTable> second,
           std::optional<LuaTable> third)
{
    const std::vector<uint8_t> t1 = lookupTable(L, first);
    const std::vector<uint8_t> t2 = second ? lookupTable(L, *second) : std::vector<uint8_t>();
    const std::vector<uint8_t> t3 = third ? lookupTable(L, *third) : std::vector<uint8_t>();
    if (hasPixels(image))
        lut(image, t1.data(), second ? t2.data() : nullptr, third ? t3.data() : nullptr, nullptr);
    return 0;
}

// The reference colour is given as components 0..1 and takes the image's own
// format and scale (a gray image its luminance).
void dropoutColour(XImage& image, double r, double g, double b, std::optional<double> tolerance)
{
    if (!hasPixels(image))
        return;
    Image::iterator colour(&image, false);
    colour.setRGB(r, g, b);
    dropout(image, colour, float(tolerance.value_or(kDropoutTolerance)));
}

void medianImage(XImage& image)
{
    if (hasPixels(image))
        median(image, 1);
}

void smoothImage(XImage& image)
{
    if (hasPixels(image))
        smooth(image, 1);
}

// "convmatrix"(divisor, value, value, ...): the values run from Lua argument
// 3 to the first nil; the kernel is the largest square they fill, row by row.
int convolution(lua_State* L, XImage& image, double divisor)
{
    constexpr int kFirstValue = 3;
    std::vector<double> values;
    for (int index = kFirstValue; !lua_isnoneornil(L, index); ++index) {
        if (!lua_isnumber(L, index))
            throw BadArgument(index - 1, "number expected, got " + std::string(luaL_typename(L, index)));
        values.push_back(lua_tonumber(L, index));
    }
    if (values.empty())
        throw BadArgument(kFirstValue - 1, "kernel values expected");
    const int n = int(std::sqrt(double(values.size())));
    if (hasPixels(image))
        convolution_matrix(image, values.data(), n, n, divisor);
    return 0;
}

void borderFill(XImage& image, int columns, int rows)
{
    if (hasPixels(image))
        borderfill(image, columns, rows);
}

void bilevelizeImage(XImage& image)
{
    if (hasPixels(image))
        bilevelize(image, 0, 0, 0, 0, kBilevelRadius, kBilevelSigma);
}

void bilevelize2Image(XImage& image)
{
    if (hasPixels(image))
        bilevelize2(image);
}

// ---- geometry ----------------------------------------------------------------------------

// Uncovered corners of a free rotation take the colour of the top-left pixel.
void rotateImage(XImage& image, double angle)
{
    if (!hasPixels(image))
        return;
    Image::iterator background(&image, false);
    *background;
    rotate(image, angle, background);
}

void cropImage(XImage& image, int x, int y, unsigned width, unsigned height)
{
    if (hasPixels(image))
        crop(image, x, y, width, height);
}

void appendImage(XImage& image, XImage& other)
{
    if (hasPixels(image))
        append2(image, other);
}

// ---- deskew -------------------------------------------------------------------------------

int pushDeskewTable(lua_State* L, const deskew_rect& rect)
{
    lua_createtable(L, 0, 7);
    lua_pushnumber(L, rect.angle);
    lua_setfield(L, -2, "angle");
    const std::pair<const char*, int32_t> fields[] = {{"x", rect.x},           {"y", rect.y},
                                                      {"width", rect.width},   {"height", rect.height},
                                                      {"x_back", rect.x_back}, {"y_back", rect.y_back}};
    for (const auto& [name, value] : fields) {
        lua_pushinteger(L, value);
        lua_setfield(L, -2, name);
    }
    return 1;
}

// An image without pixels has nothing to measure: every field is 0.
int deskewParams(lua_State* L, XImage& image, int top, int bottom)
{
    return pushDeskewTable(L, hasPixels(image) ? deskewParameters(image, top, bottom) : deskew_rect{});
}

int deskewFlatbedParams(lua_State* L, XImage& image)
{
    return pushDeskewTable(L, hasPixels(image) ? deskewFlatbed(image) : deskew_rect{});
}

// A key that is missing or not a number reads as 0.
int applyDeskew(lua_State* L, XImage& image, LuaTable table, bool back)
{
    deskew_rect rect;
    rect.x = table.getD<int>("x");
    rect.y = table.getD<int>("y");
    rect.width = table.getD<int>("width");
    rect.height = table.getD<int>("height");
    rect.x_back = table.getD<int>("x_back");
    rect.y_back = table.getD<int>("y_back");
    rect.angle = float(table.getD<double>("angle"));
    XImage& result = pushNewImage(L);
    if (hasPixels(image)) {
        std::unique_ptr<Image> straightened(deskewApply(image, rect, back));
        if (straightened)
            result.copyTransferOwnership(*straightened);
    }
    notePixels(L, result);
    return 1;
}

void deskewImage(XImage& image, int top, int bottom)
{
    if (hasPixels(image))
        deskew(image, top, bottom);
}

}  // namespace

void exportImageOperations(lua_State* L)
{
    using namespace LuaWrapper;
    ExportToLua<MethodWrapper_0_2<XImage, &scaleImage>>(L, kKanloModule, "scale");
    ExportToLua<MethodWrapper_0_1<XImage, &colorspace>>(L, kKanloModule, "colorspace");
    ExportToLua<MethodWrapper_0_3<XImage, &rgb8ToGray8>>(L, kKanloModule, "colorspaceRGB8ToGray8");
    ExportToLua<MethodWrapper_0_0<XImage, &gray8ToGray1>>(L, kKanloModule, "colorspaceGray8ToGray1");
    ExportToLua<MethodWrapper_0_0<XImage, &denoiseNeighbours>>(L, kKanloModule, "colorspaceGray8DenoiseNeighbours");
    ExportToLua<MethodWrapper_N_6<XImage, &colourMask>>(L, kKanloModule, "color2mask");
    ExportToLua<MethodWrapper_0_0<XImage, &maskToRGBA>>(L, kKanloModule, "mask2rgba");
    ExportToLua<MethodWrapper_0_2<XImage, &rgbaFrom>>(L, kKanloModule, "rgbaFromImage");
    ExportToLua<MethodWrapper_1_1<XImage, &applyProfile>>(L, kKanloModule, "applyICC");
    ExportToLua<MethodWrapper_0_1<XImage, &floydSteinberg>>(L, kKanloModule, "floyedSteinberg");
    ExportToLua<MethodWrapper_0_0<XImage, &autoInvertImage>>(L, kKanloModule, "autoInvert");
    ExportToLua<MethodWrapper_0_0<XImage, &autoWhiteImage>>(L, kKanloModule, "autoWhite");
    ExportToLua<MethodWrapper_0_0<XImage, &normalizeImage>>(L, kKanloModule, "normalize");
    ExportToLua<MethodWrapper_0_3<XImage, &brightnessContrastGamma>>(L, kKanloModule, "brightnessContrastGamma");
    ExportToLua<MethodWrapper_N_3<XImage, &lookup>>(L, kKanloModule, "lut");
    ExportToLua<MethodWrapper_0_4<XImage, &dropoutColour>>(L, kKanloModule, "dropout");
    ExportToLua<MethodWrapper_0_0<XImage, &medianImage>>(L, kKanloModule, "median");
    ExportToLua<MethodWrapper_0_0<XImage, &smoothImage>>(L, kKanloModule, "smooth");
    ExportToLua<MethodWrapper_N_1<XImage, &convolution>>(L, kKanloModule, "convmatrix");
    ExportToLua<MethodWrapper_0_2<XImage, &borderFill>>(L, kKanloModule, "borderFill");
    ExportToLua<MethodWrapper_0_0<XImage, &bilevelizeImage>>(L, kKanloModule, "bilevelize");
    ExportToLua<MethodWrapper_0_0<XImage, &bilevelize2Image>>(L, kKanloModule, "bilevelize2");
    ExportToLua<MethodWrapper_0_1<XImage, &rotateImage>>(L, kKanloModule, "rotate");
    ExportToLua<MethodWrapper_0_4<XImage, &cropImage>>(L, kKanloModule, "crop");
    ExportToLua<MethodWrapper_0_1<XImage, &appendImage>>(L, kKanloModule, "append");
    ExportToLua<MethodWrapper_0_0<XImage, &invertImage>>(L, kKanloModule, "invert");
    ExportToLua<MethodWrapper_0_0<XImage, &cmykToRGB>>(L, kKanloModule, "cmyk2rgb");
    ExportToLua<MethodWrapper_0_3<XImage, &dePalette>>(L, kKanloModule, "dePalette");
    ExportToLua<MethodWrapper_0_2<XImage, &deskewImage>>(L, kKanloModule, "deskew");
    ExportToLua<MethodWrapper_N_2<XImage, &deskewParams>>(L, kKanloModule, "deskewParameters");
    ExportToLua<MethodWrapper_N_0<XImage, &deskewFlatbedParams>>(L, kKanloModule, "deskewFlatbed");
    ExportToLua<MethodWrapper_N_2<XImage, &applyDeskew>>(L, kKanloModule, "deskewApply");
}
