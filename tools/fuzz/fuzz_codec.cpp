// Fuzz harness: one image reader on arbitrary bytes, pixels decoded. Built
// once per reader, with FUZZ_CODEC_HEADER naming the codec's header and
// FUZZ_CODEC its registry prototype.

#include FUZZ_CODEC_HEADER
#include "image/Image.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Image image;
    if (FUZZ_CODEC().readImage(&in, image, ""))
        image.getRawData();  // lazy readers decode here
    return 0;
}
