// The panel's corrections applied to a page: the tone curves (software
// gamma), then colour corrections, filters and the colour-mode conversion,
// always in the same order.
//
// Pages run through these steps on several worker threads at once while the
// user may change the settings on the main thread. Each page therefore takes
// a copy of its side's tables and of every setting it reads when its steps
// start, and works from that copy to the end: a page never mixes two states
// of the panel.

#include "app/scanner/ScannerModel.hpp"

#include "app/panels/Progress.hpp"
#include "image/Colorspace.hpp"
#include "image/Tone.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "processing/AutoColor.hpp"
#include "processing/Bilevel.hpp"
#include "processing/Convolution.hpp"
#include "processing/Dither.hpp"
#include "processing/Lut.hpp"
#include "processing/Median.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Automatic colour: the share of coloured pixels and the grey spread that
// decide the colour space a page needs.
constexpr double kAutoColorLimit = 0.2;
constexpr double kAutoGrayLimit = 4.0;
// The threshold of every conversion to fewer bits.
constexpr std::uint8_t kConversionThreshold = 127;
// Adaptive bilevel: the local window and its smoothing, then the grey level
// that the cleaned page is cut at.
constexpr int kBilevelRadius = 3;
constexpr double kBilevelSigma = 2.1;
constexpr std::uint8_t kBilevelCut = 180;
// Sharpen: the 3 × 3 Laplacian kernel added to the page.
constexpr double kSharpenKernel[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

// Everything the enhancement steps read of the panel, copied once per page.
struct EnhancementSettings {
    int colourSemantic = 0;
    double hue = 0, saturation = 0, lightness = 0;
    bool invert = false, descreen = false, smoothColours = false, sharpen = false, bilevelize = false;
    int dropout = 0;  // 0 none, 1 red, 2 green, 3 blue
};

// The enhancement settings of a page of `side` (front 0, back 1) as the
// panel holds them now.
EnhancementSettings readEnhancements(const ScanSettingsPanel& controls, int colourSemantic, int side)
{
    const SideControls& sideControls = controls.sides[std::size_t(side)];
    EnhancementSettings settings;
    settings.colourSemantic = colourSemantic;
    settings.hue = sideControls.numeric[ColorHue].slider->doubleValue();
    settings.saturation = sideControls.numeric[ColorSaturation].slider->doubleValue() / 100;
    settings.lightness = sideControls.numeric[ColorLightness].slider->doubleValue() / 100;
    settings.invert = controls.invertButton->isOn();
    settings.descreen = controls.descreenButton->isOn();
    settings.smoothColours = controls.smoothColorsButton->isOn();
    settings.sharpen = controls.sharpenButton->isOn();
    settings.bilevelize = controls.bilevelizeButton->isOn();
    if (sideControls.colorDropout->isEnabled())
        settings.dropout = std::max(sideControls.colorDropout->indexOfSelectedItem(), 0);
    return settings;
}

// Whether the table maps every 8-bit level to itself.
bool isIdentity(const GammaTable& table)
{
    if (table.getLength() < 256)
        return false;
    for (int level = 0; level < 256; ++level)
        if (table.getTable()[level] != level)
            return false;
    return true;
}

// Whether the enhancement steps with these settings read or change a page
// of `image`'s format; the same conditions as the steps themselves.
bool enhancementsTouch(const EnhancementSettings& settings, const Image& image, bool downScale)
{
    if (settings.colourSemantic == ColorAutomatic || settings.hue != 0 || settings.saturation != 0 ||
        settings.lightness != 0 || settings.invert)
        return true;
    if (image.bps <= 1)
        return false;
    if (settings.descreen || settings.smoothColours || settings.sharpen || settings.bilevelize ||
        (image.spp == 3 && settings.dropout > 0))
        return true;
    if (!downScale)
        return false;
    switch (settings.colourSemantic) {
    case ColorLineart:
    case ColorDithered: return true;
    case ColorGray: return image.spp != 1 || image.bps != 8;
    case Color12bitGray:
    case Color16bitGray: return image.spp != 1 || image.bps != 16;
    default: return false;
    }
}

}  // namespace

int ScannerModel::settingsSide(int side) const
{
    return side == 1 && backSideEnabled() ? 1 : 0;
}

std::vector<GammaTable> ScannerModel::pageCurves(const Image& pixels, int side) const
{
    if (pixels.spp == 1 && pixels.bps < 8)
        return {};  // bilevel and 2- or 4-bit grey pages are not mapped
    const std::array<GammaTable, 3> tables = gammaTables(settingsSide(side));
    if (pixels.spp > 1)
        return {tables[0], tables[1], tables[2]};
    // Grey pages: the red curve without the scanner's gamma compensation.
    const GammaTable& red = tables[0];
    return {GammaTable(256, red.getBrightness(), red.getContrast(), red.getGamma(), red.getBlackPoint(),
                       red.getWhitePoint())};
}

void ScannerModel::applyGammaOnImage(Image& target, int side, const Image* source) const
{
    const std::vector<GammaTable> curves = pageCurves(source ? *source : target, side);
    if (curves.empty())
        return;
    // lut only reads the source; its interface takes it without const.
    Image* from = const_cast<Image*>(source);
    if (curves.size() == 3)
        lut(target, curves[0].getTable(), curves[1].getTable(), curves[2].getTable(), from);
    else
        lut(target, curves[0].getTable(), nullptr, nullptr, from);
}

bool ScannerModel::colourStepsTouch(const Image& image, bool gamma, bool downScale, int side) const
{
    if (gamma) {
        // Only 8-bit samples go through the 256 levels one to one.
        const std::vector<GammaTable> curves = pageCurves(image, side);
        if (!curves.empty() && (image.bps != 8 || !std::all_of(curves.begin(), curves.end(), isIdentity)))
            return true;
    }
    return enhancementsTouch(
        readEnhancements(controls, colorSemantic(controls.colorButton->indexOfSelectedItem()), settingsSide(side)),
        image, downScale);
}

void ScannerModel::applyEnhancementsOnImage(Image& image, const std::optional<std::string>& info, bool downScale,
                                            int side) const
{
    const EnhancementSettings settings =
        readEnhancements(controls, colorSemantic(controls.colorButton->indexOfSelectedItem()), settingsSide(side));

    const auto report = [&](const char* step) {
        if (info && progress)
            progress->setInfo2(platform::stringWithFormat(*info, {platform::localizedString(step)}));
    };

    // 1. Automatic colour.
    if (settings.colourSemantic == ColorAutomatic) {
        if (const char* space = autoColor(image, kAutoColorLimit, kAutoGrayLimit))
            colorspace_by_name(image, space, kConversionThreshold);
    }
    // 2.
    if (settings.hue != 0 || settings.saturation != 0 || settings.lightness != 0)
        hue_saturation_lightness(image, settings.hue, settings.saturation, settings.lightness);
    // 3.
    if (settings.invert) {
        report("Invert image");
        invert(image);
    }
    // 4. The filters need grey levels.
    if (image.bps > 1) {
        if (settings.descreen) {
            report("De-screen (reduce print moiré patterns)");
            median(image, 1);
        }
        if (settings.smoothColours) {
            report("Smooth uniform colors");
            smooth(image, 1);
        }
        if (settings.sharpen) {
            report("Sharpen");
            convolution_matrix(image, kSharpenKernel, 3, 3, 1);
        }
        if (image.spp == 3 && settings.dropout > 0) {
            const int d = settings.dropout;
            colorspace_rgb8_to_gray8(image, 3, d == 1 ? 100 : 0, d == 2 ? 100 : 0, d == 3 ? 100 : 0);
            if (!info)
                colorspace_by_name(image, "rgb8", kConversionThreshold);  // the preview shows colour
        }
        if (settings.bilevelize) {
            report("Automatically optimize to b/w");
            bilevelize(image, 0, 0, 0, 0, kBilevelRadius, kBilevelSigma);
            colorspace_gray8_threshold(image, kBilevelCut);
            colorspace_gray8_denoise_neighbours(image);
            colorspace_gray8_to_gray1(image, kConversionThreshold);
        }
    }
    // 10. The colour mode asked for.
    if (!downScale || image.bps <= 1)
        return;
    switch (settings.colourSemantic) {
    case ColorLineart:
        colorspace_by_name(image, "gray1", kConversionThreshold);
        break;
    case ColorDithered:
        colorspace_by_name(image, "gray8", kConversionThreshold);
        FloydSteinberg(image, 2);
        break;
    case ColorGray:
        colorspace_by_name(image, "gray8", kConversionThreshold);
        break;
    case Color12bitGray:
    case Color16bitGray:
        colorspace_by_name(image, "gray16", kConversionThreshold);
        break;
    default:
        break;  // colour modes and "Automatic" keep the page as it is
    }
}
