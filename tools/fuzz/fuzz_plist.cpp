// Fuzz harness: the XML property-list reader on arbitrary bytes.

#include "platform/foundation/PropertyList.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::parsePlist(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    return 0;
}
