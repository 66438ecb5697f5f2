// The image object of the script environment (the Lua class "Image").
//
// An XImage is an Image first, so code below the script module that is handed
// one (the PDF reader taking over a page a script rasterised, the image fills
// of the drawing code) uses it as an Image and needs nothing else of it. What
// follows the image part is the state of the image's own drawing methods:
// colour, line style, dashes and the user transform. The script module binds
// the class and its methods; the object always belongs to the Lua state that
// made it.

#ifndef ONDREL_IMAGE_XIMAGE_HPP
#define ONDREL_IMAGE_XIMAGE_HPP

#include "image/Image.hpp"

#include <vector>

class XImage : public Image
{
public:
    // Line caps and joins as the drawing methods number them.
    enum { butt_cap = 0, square_cap = 1, round_cap = 2 };
    enum { miter_join = 0, round_join = 2, bevel_join = 3 };

    // An empty image (0 x 0, no format, no pixels).
    XImage() = default;
    // A packed copy of the image part of `other` (decoding it on the way;
    // its codec and decoder name are not copied); the drawing state starts
    // afresh rather than following `other`'s.
    XImage(XImage& other) : Image(other) {}
    XImage& operator=(const XImage&) = delete;

    // Drawing colour, components 0..1: opaque black until a script sets one.
    double r = 0, g = 0, b = 0, a = 1;
    int cap = butt_cap;
    int join = miter_join;
    float miter_limit = 1;
    float dash_offset = 0;
    // The user transform of paths drawn into the image, an affine matrix in
    // the order sx, shy, shx, sy, tx, ty (the identity to start with).
    double transform[6] = {1, 0, 0, 1, 0, 0};
    // Dash and gap lengths in turn; empty draws solid lines.
    std::vector<float> dashes;
};

#endif
