// A test-only MQ arithmetic encoder (ITU-T T.88 Annex E) with JBIG2 integer
// encoding, and a writer of JBIG2 files holding one template-0 generic
// region, to make coded data that the decoder under test and jbig2dec read.
// Written apart from the decoder, with its own copy of the probability table.

#ifndef ONDREL_TESTS_SCRIPTING_MQ_ENCODER_HPP
#define ONDREL_TESTS_SCRIPTING_MQ_ENCODER_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mqtest {

// The adaptive state of one context.
struct Context {
    int index = 0;
    int mps = 0;
};

class MqEncoder
{
public:
    MqEncoder();
    void encode(int bit, Context& context);
    // Encodes an integer with a table of 512 contexts; no value is the
    // out-of-band value.
    void encodeInteger(std::optional<int64_t> value, std::vector<Context>& contexts);
    // Terminates the code (ending with the marker 0xFF 0xAC) and returns it.
    std::string finish();

private:
    void renormalise();
    void byteOut();

    uint32_t c = 0;
    uint32_t a = 0x8000;
    int ct = 12;
    // bytes[0] stands in for the byte before the code and is dropped.
    std::vector<uint8_t> bytes{0};
};

// A bitmap with 1 for black, row by row.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    int at(int x, int y) const
    {
        return x < 0 || y < 0 || x >= width ? 0 : pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};

// The pixels around (x, y) that select the context of a template-0 generic
// region with its nominal adaptive pixels, as offsets: 4 on the row, 7 on the
// row above, 5 two rows above.
struct Offset {
    int dx, dy;
};
extern const Offset kTemplate0[16];

// The generic-region coding of a bitmap: template 0, nominal adaptive
// pixels, no typical prediction, one context table of 65536 contexts.
std::string encodeGenericRegion(const Bitmap& bitmap);

// A sequential JBIG2 file of one page holding the coded bitmap as an
// immediate generic region.
std::string jbig2File(const Bitmap& bitmap, const std::string& coded);

}  // namespace mqtest

#endif
