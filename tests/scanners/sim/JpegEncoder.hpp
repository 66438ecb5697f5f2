// Baseline JPEG streams as scanners that compress in hardware send them,
// made with libjpeg.

#ifndef ONDREL_TESTS_SCANNERS_SIM_JPEG_ENCODER_HPP
#define ONDREL_TESTS_SCANNERS_SIM_JPEG_ENCODER_HPP

#include "PacketLog.hpp"

namespace scannersim {

// A baseline JPEG of `pixels` (width × channels bytes a row, 1 or 3
// channels) at `quality` (1 to 100); colour with chroma at half the
// resolution both ways (libjpeg's default), or at full resolution.
Bytes encodeJpeg(const Bytes& pixels, int width, int height, int channels, int quality = 90,
                 bool halfChroma = true);

}  // namespace scannersim

#endif
