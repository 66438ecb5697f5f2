// The imprint's geometry: units to pixels, the turn, the "Percent" scale,
// the position on the page and the box behind the text.
//
// The text is measured through the transform it will be drawn with, so the
// box of its pixels, however turned, is what the position places: its
// top-left corner lands on the offsets plus the gravity's share of the room
// left on the page.

#include "app/output/Imprint.hpp"

#include "drawing/Path.hpp"
#include "image/Image.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

// The first measurement of a "Percent" size, in pixels; the scale follows.
constexpr double kPercentProbeHeight = 144;

double toPixels(double value, int unit, double resolution)
{
    switch (unit) {
    case ImprintPoint: return value * resolution / 72;
    case ImprintMillimetre: return value * resolution / 25.4;
    case ImprintInch: return value * resolution;
    case ImprintPercent: return kPercentProbeHeight;
    default: return value;
    }
}

// The share of the room left over that a gravity digit puts before the text.
double gravityShare(int digit)
{
    return digit == 2 ? 1.0 : digit == 1 ? 0.5 : 0.0;
}

struct Measure {
    double w = 0, h = 0, dx = 0, dy = 0;
};

}  // namespace

bool drawImprint(Image& image, const ImprintSettings& settings, const std::string& text)
{
    const double resolution = image.yres;
    const double W = image.w, H = image.h;
    const char* font = settings.font.c_str();
    const double height = toPixels(settings.size, settings.sizeUnit, resolution);

    Path words, box;
    const platform::Color& c = settings.color;
    const platform::Color& b = settings.boxColor;
    words.setFillColor(c.red, c.green, c.blue, c.alpha);
    box.setFillColor(b.red, b.green, b.blue, b.alpha);
    const bool outline = settings.style == ImprintOutline;
    const Path::filling_rule_t rule = outline ? Path::fill_stroke : Path::fill_non_zero;
    double lineWidth = outline ? toPixels(settings.strokeWidth, settings.strokeWidthUnit, resolution) : 0;
    words.setLineWidth(lineWidth);

    const double a = -settings.rotation * M_PI / 180;
    agg::trans_affine M = agg::trans_affine_rotation(a);
    words.moveTo(0, 0);

    Measure m;
    auto measure = [&](const agg::trans_affine& mtx, Measure& out) {
        return words.drawText(image, text.c_str(), height, font, mtx, rule, &out.w, &out.h, &out.dx, &out.dy);
    };
    if (!measure(M, m))
        return false;

    if (settings.sizeUnit == ImprintPercent) {
        const double share = std::max(100 * m.w / W, 100 * m.h / H);
        if (!(share > 0)) {
            std::cerr << "imprint: the text \"" << text << "\" has no extent to size by percent; nothing imprinted"
                      << std::endl;
            return false;
        }
        const double s = settings.size / share;
        M *= agg::trans_affine_scaling(s);
        lineWidth /= s;
        words.setLineWidth(lineWidth);
        if (!measure(M, m))
            return false;
    }

    const int horizontal = settings.gravity / 10, vertical = settings.gravity % 10;
    const double gx = (W - m.w) * gravityShare(horizontal);
    const double gy = (H - m.h) * gravityShare(vertical);
    M *= agg::trans_affine_translation(settings.offsetX + gx + m.dx, settings.offsetY + gy + m.dy);

    if (b.alpha > 0) {
        // The text's width and height standing on its baseline, unturned.
        Measure flat;
        if (!measure(agg::trans_affine(), flat))
            return false;
        box.addRect(-flat.dx, 0, flat.w - flat.dx, -flat.h);
        box.draw(image, Path::fill_non_zero, M);
    }
    return words.drawText(image, text.c_str(), height, font, M, rule);
}
