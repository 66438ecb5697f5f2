// Fuzz harness: the PNG and TIFF predictors and zlib inflation as the PDF
// page script drives them, parameters taken from the first bytes.

#include "image/PNGPredictor.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kPredictors[] = {-8, 0, 1, 2, 3, 4, 5, 10, 15};
constexpr int kBits[] = {1, 8, 16, 32, 64, 7};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int rowBytes = int(data[0]) - 8;  // a few negative and zero lengths too
    const int predictor = kPredictors[data[1] % std::size(kPredictors)];
    const int distance = int(data[2] % 17) - 1;
    const int bits = kBits[data[3] % std::size(kBits)];
    const bool swap = data[3] & 0x80;
    std::vector<uint8_t> rows(data + 4, data + size);
    std::vector<uint8_t> out(rows.size());
    unpredictPNG(rows.data(), (data[2] & 0x80) ? out.data() : nullptr, int(rows.size()), rowBytes, predictor,
                 distance, swap, bits);

    BoundedSink sink(1 << 20, 0);
    std::ostream stream(&sink);
    DecodeZlib(stream, data + 4, size - 4, (data[1] & 1) ? 15 : -15);
    size_t written = 0;
    std::vector<uint8_t> inflated(size_t(data[0]) * 64);
    DecodeZlib(data + 4, size - 4, inflated.data(), inflated.size(), written);
    return 0;
}
