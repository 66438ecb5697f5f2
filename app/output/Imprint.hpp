// The imprint: a line of text drawn into a page's pixels at the size,
// rotation, position and colours of the imprinter settings.
//
// The settings are a copy taken from the controls once per page, so the
// user editing the window meanwhile never mixes two states in one page.

#ifndef ONDREL_APP_OUTPUT_IMPRINT_HPP
#define ONDREL_APP_OUTPUT_IMPRINT_HPP

#include "platform/ui/Geometry.hpp"

#include <string>

class Image;

// The units of the size and stroke width menus, by index.
enum ImprintUnit : int {
    ImprintPixel = 0,
    ImprintPoint = 1,
    ImprintMillimetre = 2,
    ImprintInch = 3,
    ImprintPercent = 4,  // size only: a share of the page
};

enum ImprintStyle : int {
    ImprintFilled = 0,
    ImprintOutline = 1,
};

struct ImprintSettings {
    bool on = false;
    std::string font = "Helvetica";
    int size = 72;
    int sizeUnit = ImprintPixel;
    int style = ImprintFilled;
    int strokeWidth = 1;
    int strokeWidthUnit = ImprintPixel;
    double rotation = 0;  // degrees, counter-clockwise
    // 10 x horizontal + vertical, each 0 (left, top), 1 (centre) or 2
    // (right, bottom).
    int gravity = 11;
    double offsetX = 0;  // pixels
    double offsetY = 0;
    platform::Color color{0, 0, 0, 1};
    platform::Color boxColor{0, 0, 0, 0};  // drawn only when not transparent
};

// Draws `text` into `image` as the settings say (whether the imprinter is on
// is the caller's question). Sizes in points, millimetres and inches are
// taken at the image's vertical resolution, so an image without one gets
// them at size 0. False, and nothing drawn, when the font cannot be loaded
// (the font engine says so on standard error) or, with "Percent", when the
// text has nothing to measure (one line on standard error).
bool drawImprint(Image& image, const ImprintSettings& settings, const std::string& text);

#endif
