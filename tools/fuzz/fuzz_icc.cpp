// Fuzz harness: an ICC profile read and applied to a small image. The first
// byte picks the pixel format, the rest is the profile.

#include "colour/ICCTransform.hpp"
#include "image/Image.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace {

struct Format {
    uint8_t spp;
    uint8_t bps;
};
constexpr Format kFormats[] = {{3, 8}, {3, 16}, {4, 8}, {1, 8}, {1, 16}, {1, 1}, {1, 4}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Format format = kFormats[data[0] % std::size(kFormats)];
    Image image;
    image.spp = format.spp;
    image.bps = format.bps;
    image.resize(7, 3);
    // A ramp of values, so every curve and grid cell sees different inputs.
    uint8_t* pixels = image.getRawData();
    for (size_t i = 0; i < size_t(image.stride()) * size_t(image.h); ++i)
        pixels[i] = uint8_t(i * 37);
    std::istringstream profile(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    applyICC(image, profile);
    return 0;
}
