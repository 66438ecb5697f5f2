// The analysis methods of the script class "Image": histograms, colour mode,
// orientation, blank pages and barcodes.
//
// They only read the image and answer in Lua values. An image without
// pixels holds nothing to find: no histogram, no colour mode, an upright
// page and no barcodes (and, as for the scan pipeline, no blank page).

#include "kanlo/KanloClasses.hpp"

#include "barcode/PageSearch.hpp"
#include "image/Tone.hpp"
#include "image/XImage.hpp"
#include "processing/AutoColor.hpp"
#include "processing/BlankPage.hpp"
#include "processing/Orientation.hpp"

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using LuaWrapper::BadArgument;

// Defaults of the optional arguments.
constexpr double kColourShare = 0.2;
constexpr double kGrayShare = 4;
constexpr int kBandLines = 3;
constexpr int kBandSkip = 8;
constexpr int kAllDirections = 15;
// Samples have at most 16 bits: more bins than values would only stay empty
// (and could ask for gigabytes of counters).
constexpr int kMaxBins = 65536;

bool hasPixels(const Image& image)
{
    return image.w > 0 && image.h > 0;
}

// One table per sample channel, in channel order, the counters under the
// keys 0 .. bins - 1.
int histogramTables(lua_State* L, XImage& image, int bins)
{
    if (bins < 1)
        throw BadArgument(1, "at least 1 bin expected");
    if (bins > kMaxBins)
        throw BadArgument(1, "at most " + std::to_string(kMaxBins) + " bins expected");
    if (!hasPixels(image))
        return 0;
    const std::vector<std::vector<unsigned>> channels = histogram(image, bins);
    for (const std::vector<unsigned>& counts : channels) {
        lua_createtable(L, 0, int(counts.size()));
        for (size_t bin = 0; bin < counts.size(); ++bin) {
            lua_pushnumber(L, counts[bin]);
            lua_rawseti(L, -2, int(bin));
        }
    }
    return int(channels.size());
}

// "bw" or "gray" when the page fits that mode; nothing when it needs colour.
int colourMode(lua_State* L, XImage& image, std::optional<double> colourShare, std::optional<double> grayShare)
{
    const char* mode =
        hasPixels(image) ? autoColor(image, colourShare.value_or(kColourShare), grayShare.value_or(kGrayShare)) : nullptr;
    if (!mode)
        return 0;
    lua_pushstring(L, mode);
    return 1;
}

// The orientation, and the skew in degrees when one was measured.
int orientation(lua_State* L, XImage& image)
{
    float angle = std::numeric_limits<float>::quiet_NaN();
    const int turn = hasPixels(image) ? autoRotate2(image, &angle, false, nullptr) : 0;
    lua_pushinteger(L, turn);
    if (std::isnan(angle))
        return 1;
    lua_pushnumber(L, angle);
    return 2;
}

int emptyPage(lua_State* L, XImage& image, double percent, int marginX, std::optional<int> marginY)
{
    int dark = 0;
    const bool empty = detect_empty_page(image, percent, marginX, marginY.value_or(marginX), &dark);
    lua_pushboolean(L, empty);
    lua_pushinteger(L, dark);
    return 2;
}

// ---- barcodes ------------------------------------------------------------------------------

// The bartype bits a script names, compared whole and case-sensitively; -1
// for a name outside the list.
int barcodeTypes(const std::string& name)
{
    struct Named {
        const char* name;
        int bits;
    };
    static constexpr Named kTypes[] = {
        {"ean", Zebrin::bartype_ean8 | Zebrin::bartype_ean13 | Zebrin::bartype_upca | Zebrin::bartype_upce},
        {"code128", Zebrin::bartype_code128 | Zebrin::bartype_gs1_128},
        {"code39", Zebrin::bartype_code39 | Zebrin::bartype_code39_2 | Zebrin::bartype_code39_3},
        {"code25", Zebrin::bartype_code25i},
        {"patchcode", Zebrin::bartype_patchcode},
        {"datamatrix", Zebrin::bartype_datamatrix},
        {"pdf417", Zebrin::bartype_pdf417},
        {"qrcode", Zebrin::bartype_qrcode},
        {"microqrcode", Zebrin::bartype_microqrcode},
        // Every one-dimensional symbology and Data Matrix; not the stacked
        // and QR families.
        {"any", 2 * Zebrin::bartype_datamatrix - 1},
        {"", 0},
    };
    for (const Named& t : kTypes)
        if (name == t.name)
            return t.bits;
    return -1;
}

// "zebrin"(types, ignored, lines, skip, directions): a list of {code, type,
// x, y}, each symbology and text once, at its first sighting.
int zebrin(lua_State* L, XImage& image, std::string types, std::optional<int> /*ignored*/,
           std::optional<int> lines, std::optional<int> skip, std::optional<int> directions)
{
    const int codes = barcodeTypes(types);
    if (codes < 0) {
        std::cerr << "Unmatched zebrin types: " << types << std::endl;
        return 0;
    }
    // A band needs a line, and the search moves on by at least one line.
    const int bandLines = lines.value_or(kBandLines);
    const int bandSkip = skip.value_or(kBandSkip);
    if (bandLines < 1)
        throw BadArgument(3, "lines must be at least 1");
    if (bandSkip < 1)
        throw BadArgument(4, "skip must be at least 1");

    Zebrin::barcode_map_t found;
    if (hasPixels(image))
        Zebrin::searchBarcodes(image, codes, bandLines, bandSkip, directions.value_or(kAllDirections), found);

    lua_createtable(L, int(found.size()), 0);
    int index = 0;
    for (const auto& [barcode, sightings] : found) {
        (void)sightings;
        lua_createtable(L, 0, 4);
        lua_pushlstring(L, barcode.code.data(), barcode.code.size());
        lua_setfield(L, -2, "code");
        lua_pushstring(L, Zebrin::bartype_name(barcode.type));
        lua_setfield(L, -2, "type");
        lua_pushinteger(L, barcode.x);
        lua_setfield(L, -2, "x");
        lua_pushinteger(L, barcode.y);
        lua_setfield(L, -2, "y");
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

}  // namespace

void exportImageAnalysis(lua_State* L)
{
    using namespace LuaWrapper;
    ExportToLua<MethodWrapper_N_1<XImage, &histogramTables>>(L, kKanloModule, "histogram");
    ExportToLua<MethodWrapper_N_2<XImage, &colourMode>>(L, kKanloModule, "autoColor");
    ExportToLua<MethodWrapper_N_0<XImage, &orientation>>(L, kKanloModule, "autoRotate");
    ExportToLua<MethodWrapper_N_3<XImage, &emptyPage>>(L, kKanloModule, "detectEmptyPage");
    ExportToLua<MethodWrapper_N_5<XImage, &zebrin>>(L, kKanloModule, "zebrin");
}
