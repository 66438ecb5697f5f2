// Background colour of the turning and cut-out operations.

#include "processing/Background.hpp"

#include <algorithm>

// Chooses the scale from the target's pixel type, so gray takes the luminance path and colour goes
// through fractional RGB.
pixel_value<4> backgroundValue(const Image::iterator& background, int targetType)
{
    pixel_value<4> value;
    switch (targetType) {
    case GRAY1:
    case GRAY2:
    case GRAY4:
    // A larger luminance is capped, not rescaled: 1000 becomes 255.
    case GRAY8: value[0] = std::min<int32_t>(background.getL(), 255); break;
    case GRAY16: value[0] = background.getL(); break;
    case RGB8:
    case RGBA8:
    case RGB16: {
        const double scale = targetType == RGB16 ? 65535 : 255;
        double r = 0, g = 0, b = 0;  // stay 0 when the iterator's layout is unhandled
        background.getRGB(r, g, b);
        // The cast drops the fraction: 0.5 gives 127 at scale 255 and 32767 at 65535.
        value[0] = int32_t(r * scale);
        value[1] = int32_t(g * scale);
        value[2] = int32_t(b * scale);
        value[3] = background.type == RGBA8 ? background.value[3] : 255;
        value.clamp(0, int32_t(scale));
        break;
    }
    }
    return value;
}
