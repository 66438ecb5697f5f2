// Hands the image library's codecs the pixel steps that live in this library.
//
// The JPEG codec finishes an Exif orientation with exif_rotate and a
// reduction that whole DCT scales cannot reach with box_scale; both sit above
// the codec, so a program hands them down once at start-up, before it reads
// any image and before other threads run. Programs do so through
// registerAllCodecs (pdf/PDFCodec.hpp), which registers the codecs too.

#ifndef ONDREL_PROCESSING_CODEC_STEPS_HPP
#define ONDREL_PROCESSING_CODEC_STEPS_HPP

void installCodecPixelSteps();

#endif
