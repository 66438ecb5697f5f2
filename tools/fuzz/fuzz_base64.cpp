// Fuzz harness: the signature check's Base64 decoder on arbitrary text.

#include "common/Base64.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string out;
    DecodeBase64(out, reinterpret_cast<const char*>(data), size);
    return 0;
}
