// The pixel steps of this library, handed to the JPEG codec.

#include "processing/CodecSteps.hpp"

#include "image/JPEGCodec.hpp"
#include "processing/Rotate.hpp"
#include "processing/Scale.hpp"

void installCodecPixelSteps()
{
    JPEGCodec::PixelSteps steps;
    steps.exifRotate = exif_rotate;
    steps.boxScale = box_scale;
    JPEGCodec::setPixelSteps(steps);
}
