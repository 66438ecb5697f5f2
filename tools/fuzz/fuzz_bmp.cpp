// Fuzz harness: the bmp reader on arbitrary bytes, pixels decoded.

#include "image/BMPCodec.hpp"
#include "image/Image.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Image image;
    if (bmp_loader().readImage(&in, image, ""))
        image.getRawData();
    return 0;
}
