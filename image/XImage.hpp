// The image object of the script environment (the Lua class "Image").
//
// An XImage is an Image first, so code below the script module that is handed
// one (the PDF reader taking over a page a script rasterised, the image fills
// of the drawing code) uses it as an Image and needs nothing else of it. The
// script module adds its drawing state and binds the class; the object
// always belongs to the Lua state that made it.

#ifndef ONDREL_IMAGE_XIMAGE_HPP
#define ONDREL_IMAGE_XIMAGE_HPP

#include "image/Image.hpp"

class XImage : public Image
{
};

#endif
