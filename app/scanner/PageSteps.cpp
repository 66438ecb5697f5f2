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

#include <optional>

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

}  // namespace

int ScannerModel::settingsSide(int side) const
{
    return side == 1 && backSideEnabled() ? 1 : 0;
}

void ScannerModel::applyGammaOnImage(Image& target, int side, const Image* source) const
{
    const Image& pixels = source ? *source : target;
    if (pixels.spp == 1 && pixels.bps < 8)
        return;  // bilevel and 2- or 4-bit grey pages are not mapped
    const std::array<GammaTable, 3> tables = gammaTables(settingsSide(side));
    // lut only reads the source; its interface takes it without const.
    Image* from = const_cast<Image*>(source);
    if (pixels.spp > 1) {
        lut(target, tables[0].getTable(), tables[1].getTable(), tables[2].getTable(), from);
        return;
    }
    // Grey pages: the red curve without the scanner's gamma compensation.
    const GammaTable& red = tables[0];
    const GammaTable grey(256, red.getBrightness(), red.getContrast(), red.getGamma(), red.getBlackPoint(),
                          red.getWhitePoint());
    lut(target, grey.getTable(), nullptr, nullptr, from);
}

void ScannerModel::applyEnhancementsOnImage(Image& image, const std::optional<std::string>& info, bool downScale,
                                            int side) const
{
    const int s = settingsSide(side);
    const SideControls& sideControls = controls.sides[std::size_t(s)];
    EnhancementSettings settings;
    settings.colourSemantic = colorSemantic(controls.colorButton->indexOfSelectedItem());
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
