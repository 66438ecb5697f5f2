// Synthetic scans for the deskew tests: a sheet with blocks of "text" lying
// turned on a backing, in any of the eight pixel formats, with the true
// rectangle known.

#ifndef ONDREL_TESTS_DESKEW_SYNTHETIC_SCAN_HPP
#define ONDREL_TESTS_DESKEW_SYNTHETIC_SCAN_HPP

#include "deskew/Deskew.hpp"
#include "image/Image.hpp"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace synthetic {

struct Format {
    const char* name;
    int spp, bps;
};

// The eight pixel formats, 1-bit gray first.
extern const std::vector<Format> kFormats;
const Format& format(const std::string& name);

// Width in pixels of the shadow line a sheet casts just outside its edge.
constexpr double kShadowWidth = 3;

// Levels on the 8-bit scale; colour formats tint them slightly per channel
// (red as given, green a little darker, blue a little lighter).
struct Shades {
    int backing;
    int paper;
    int ink;
    int shadow = 0;  // level of the line a sheet casts on a light backing; 0: none
};

// Where the sheet lies, as a record would say it: its top-left corner, its
// size and its skew in degrees (positive when its top edge rises to the right).
struct Sheet {
    double x, y;
    int width, height;
    double angle;
};

// A sheet of the given size centred on (cx, cy) and turned by `angle`.
Sheet centredSheet(double cx, double cy, int width, int height, double angle);

// A w x h scan at `dpi` of `sheet` on the backing, with anti-aliased sheet
// edges, ink blocks inside a margin and a little deterministic noise. With a
// shadow level, a band kShadowWidth wide along the outside of the sheet's
// edges takes it, anti-aliased like the sheet.
Image makeScan(const Format& format, int w, int h, const Sheet& sheet, const Shades& shades, int dpi = 100,
               bool noise = true);

// An image whose 8-bit-scale levels per channel are f(x, y), stored in the
// format (16-bit times 257, sub-byte gray from the top bits, alpha opaque).
Image makeImage(const Format& format, int w, int h, const std::function<std::array<int, 3>(int, int)>& f);

// The stored sample of channel c at (x, y), unscaled.
int sample(const Image& image, int x, int y, int c = 0);

// The corners of a record or sheet: top-left, top-right, bottom-left, bottom-right.
std::array<std::array<double, 2>, 4> corners(double x, double y, double width, double height, double angle);

// How far each corner of the record's rectangle lies from the sheet's, in
// pixels, in the order of corners(). Both are points in pixel coordinates
// (pixel centres at whole numbers): the record's corner is where the
// cut-out's first pixel is sampled, the sheet's is where its edges meet, and
// a pixel centred on an edge is half covered.
std::array<double, 4> cornerDistances(const deskew_rect& record, const Sheet& sheet);

// A binary PGM (8-bit gray) or PPM (8-bit RGB) of an 8-bit image.
std::string toPnm(const Image& image);

}  // namespace synthetic

#endif
