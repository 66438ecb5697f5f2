// PNG row filters, the TIFF horizontal predictor and zlib inflation.

#include "CodecTestSupport.hpp"

#include "image/PNGPredictor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

using codectest::deflated;
using codectest::kFormats;
using codectest::patterned;
using testing::HasSubstr;

namespace {

// Runs small rows with results worked out by hand through predictPNG and unpredictPNG, and
// deflated data through DecodeZlib, partly into a BoundedSink. Filtering and unfiltering are
// checked against each other and against fixed bytes, since a mistake shared by both would survive
// a round trip. Expected rows may contain negative differences, which are reduced to a byte, so -2
// stands for 254. Calls to unpredictPNG with a null output work in place, and a predictor of -8
// selects TIFF differencing, which has no filter bytes.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(uint8_t(v));
    return s;
}

}  // namespace

TEST(PNGPredictor, FilterAndUnfilterMeetForEveryTypeAndFormat)
{
    for (const auto& f : kFormats)
        for (int predictor : {0, 1, 2, 3, 4, -1, 7}) {
            SCOPED_TRACE(std::string(f.name) + " predictor " + std::to_string(predictor));
            Image image = patterned(13, 5, f.spp, f.bps);
            std::string filtered;
            predictPNG(image, filtered, predictor);
            const size_t rowBytes = image.stridefill();
            ASSERT_EQ(filtered.size(), (rowBytes + 1) * 5);

            std::vector<uint8_t> out(rowBytes * 5);
            // unpredictPNG needs a writable buffer, so the first call gets a copy and the filtered
            // rows stay intact for the call in place.
            std::string copy = filtered;
            // The distance to the left neighbour is in whole bytes and at least 1: 16-bit RGB
            // gives 6, while 1-bit gray would give 1 / 8 = 0 and is raised to 1.
            const int distance = std::max(1, f.spp * f.bps / 8);
            unpredictPNG(reinterpret_cast<uint8_t*>(copy.data()), out.data(), int(copy.size()), int(rowBytes), 0,
                         distance, 0, f.bps);
            EXPECT_EQ(0, std::memcmp(out.data(), image.getRawData(), out.size()));

            // In place gives the same rows at the start of the buffer.
            unpredictPNG(reinterpret_cast<uint8_t*>(filtered.data()), nullptr, int(filtered.size()), int(rowBytes),
                         0, distance, 0, f.bps);
            EXPECT_EQ(0, std::memcmp(filtered.data(), image.getRawData(), out.size()));
        }
}

TEST(PNGPredictor, FilterTypesByPredictor)
{
    Image image;
    image.spp = 1, image.bps = 8;
    image.resize(3, 2);
    const uint8_t pixels[] = {10, 20, 25, 12, 18, 40};
    std::memcpy(image.getRawData(), pixels, sizeof pixels);

    // Each row is its filter type and then the differences. For Average, the second pixel of row 2
    // is 18 - (12 + 20) / 2 = 2 and the third is 40 - (18 + 25) / 2 = 19, as the halves round
    // down. For Paeth, the third has p = 18 + 25 - 20 = 23, nearest to up, so 40 - 25 = 15.
    struct Case {
        int predictor;
        std::string expected;
    } const cases[] = {
        {0, bytes({0, 10, 20, 25, 0, 12, 18, 40})},
        {1, bytes({1, 10, 10, 5, 1, 12, 6, 22})},
        {2, bytes({2, 10, 20, 25, 2, 2, -2, 15})},
        // Average: first row (left + 0) / 2; second (left + up) / 2.
        {3, bytes({3, 10, 15, 15, 3, 7, 2, 19})},
        // Paeth row 2: pixel 2 p = 12 + 20 - 10 = 22, nearest is up (20).
        {4, bytes({4, 10, 10, 5, 4, 2, -2, 15})},
        // Outside 0..4: Sub for the first row, Up after.
        {7, bytes({1, 10, 10, 5, 2, 2, -2, 15})},
        {-1, bytes({1, 10, 10, 5, 2, 2, -2, 15})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.predictor);
        std::string out;
        predictPNG(image, out, c.predictor);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PNGPredictor, PaethTiesPreferLeftThenUp)
{
    // The second pixel of row 2 has upper-left 10; in the first image left
    // and upper-left tie (p = 8, left 6), in the second up and upper-left
    // (p = 8, up 6). Choosing upper-left would give 20 - 10.
    struct Case {
        uint8_t pixels[4];
    } const cases[] = {{{10, 12, 6, 20}}, {{10, 6, 12, 20}}};
    for (const auto& c : cases) {
        Image image;
        image.spp = 1, image.bps = 8;
        image.resize(2, 2);
        std::memcpy(image.getRawData(), c.pixels, 4);
        std::string out;
        predictPNG(image, out, 4);
        ASSERT_EQ(out.size(), 6u);
        // Byte 5 is the last of two 3-byte rows. Both images give 20 - 6 = 14, with 6 being left
        // in the first and up in the second.
        EXPECT_EQ(uint8_t(out[5]), 14);
    }
}

TEST(PNGPredictor, UnknownFilterTypeIsReportedAndCopied)
{
    // Row 0 uses Sub, so 5, 5 becomes 5, 10. Row 1 has type 9, and its bytes 3, 4 come out as they
    // are.
    std::string rows = bytes({1, 5, 5, 9, 3, 4});
    std::vector<uint8_t> out(4);
    testing::internal::CaptureStderr();
    unpredictPNG(reinterpret_cast<uint8_t*>(rows.data()), out.data(), 6, 2, 0, 1, 0, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unimplemented PNG filter: 9, row: 1\n");
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 10, 3, 4}));
}

TEST(PNGPredictor, TiffHorizontalPredictor)
{
    std::string eight = bytes({10, 20, 30, 1, 1, 1, 2, 2, 2});  // 3 RGB pixels
    // Each byte adds the one 3 places before it, the same channel of the previous pixel: red runs
    // 10, 10 + 1 = 11, 11 + 2 = 13. Input and output are both 9 bytes long.
    unpredictPNG(reinterpret_cast<uint8_t*>(eight.data()), nullptr, 9, 9, -8, 3, 0, 8);
    EXPECT_EQ(eight, bytes({10, 20, 30, 11, 21, 31, 13, 23, 33}));

    std::string sixteen = bytes({0, 1, 0, 1, 0xFF, 0xFF});  // big-endian 1, 1, 65535
    // Sums are made on whole samples, so a carry crosses from the low to the high byte. The
    // results are left in the machine's byte order, which is why they can be copied straight into
    // uint16_t.
    unpredictPNG(reinterpret_cast<uint8_t*>(sixteen.data()), nullptr, 6, 6, -8, 1, 0, 16);
    uint16_t v[3];
    std::memcpy(v, sixteen.data(), 6);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 1);  // wraps modulo 65536

    std::string twelve = bytes({1, 2, 3});
    testing::internal::CaptureStderr();
    unpredictPNG(reinterpret_cast<uint8_t*>(twelve.data()), nullptr, 3, 3, -8, 1, 0, 12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TIFF unpredict unsupported bits: 12\n");
    EXPECT_EQ(twelve, bytes({1, 2, 3}));
}

TEST(PNGPredictor, SwapsRedAndBlueAfterUnfiltering)
{
    std::string rows = bytes({0, 1, 2, 3, 4, 2, 1, 1, 1, 1});
    std::vector<uint8_t> out(8);
    // The Up filter in row 2 must add to the row above as it was before the swap: 1, 2, 3, 4 plus
    // 1 is 2, 3, 4, 5, then swapped to 4, 3, 2, 5. Adding to the swapped row would give 2, 3, 4,
    // 5.
    unpredictPNG(reinterpret_cast<uint8_t*>(rows.data()), out.data(), 10, 4, 0, 4, 1, 8);
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 2, 1, 4, 4, 3, 2, 5}));
}

TEST(PNGPredictor, NonsenseSizesTouchNothing)
{
    std::string data = bytes({2, 7, 7});
    for (int rowBytes : {0, -3})
        unpredictPNG(reinterpret_cast<uint8_t*>(data.data()), nullptr, 3, rowBytes, 0, 1, 0, 8);
    unpredictPNG(reinterpret_cast<uint8_t*>(data.data()), nullptr, -3, 2, 0, 1, 0, 8);
    unpredictPNG(reinterpret_cast<uint8_t*>(data.data()), nullptr, 3, 5, 0, 1, 0, 8);  // less than one row
    unpredictPNG(reinterpret_cast<uint8_t*>(data.data()), nullptr, 3, 2, -8, 0, 0, 8);  // distance 0
    EXPECT_EQ(data.size(), 3u);
}

TEST(DecodeZlib, InflatesZlibAndRawStreams)
{
    // 100000 bytes are more than deflate's 32 KiB window, so the output has to be handed on in
    // pieces or grow as it goes.
    std::string plain;
    for (int i = 0; i < 100000; ++i)
        plain += char('a' + i * 7 % 26);
    for (int windowBits : {15, -15}) {
        SCOPED_TRACE(windowBits);
        const std::string packed = deflated(plain, windowBits);
        std::ostringstream out;
        EXPECT_TRUE(DecodeZlib(out, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), windowBits));
        EXPECT_EQ(out.str(), plain);
    }
    // The char instance the script API uses, with a caller's stream.
    const std::string packed = deflated(plain);
    // A stream passed in must be initialised first and stays the caller's. inflateEnd returns Z_OK
    // below only if DecodeZlib has not ended it already.
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    std::ostringstream out;
    EXPECT_TRUE(DecodeZlib(out, packed.data(), packed.size(), 15, &z));
    EXPECT_EQ(out.str(), plain);
    EXPECT_EQ(inflateEnd(&z), Z_OK);  // still ours to end
}

TEST(DecodeZlib, EndsAndFailures)
{
    const std::string plain(50000, 'x');
    const std::string packed = deflated(plain);
    const auto* data = reinterpret_cast<const uint8_t*>(packed.data());

    std::ostringstream empty;
    EXPECT_TRUE(DecodeZlib(empty, data, 0, 15));
    EXPECT_EQ(empty.str(), "");

    // Input that stops early is no failure: what was decoded arrives.
    std::ostringstream cut;
    EXPECT_TRUE(DecodeZlib(cut, data, packed.size() / 2, 15));
    EXPECT_LT(cut.str().size(), plain.size());
    // What arrives must be an exact prefix, with no filler after the point where the input
    // stopped.
    EXPECT_EQ(cut.str(), plain.substr(0, cut.str().size()));

    std::string corrupt = packed;
    corrupt[0] = 0x00;  // no zlib header
    std::ostringstream bad;
    EXPECT_FALSE(DecodeZlib(bad, reinterpret_cast<const uint8_t*>(corrupt.data()), corrupt.size(), 15));

    // A stream that needs a preset dictionary.
    z_stream z{};
    deflateInit(&z, 6);
    // The dictionary has to be set after deflateInit and before the first deflate call. It marks
    // the zlib header, so inflate stops and asks for a dictionary that DecodeZlib is not given.
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>("dict"), 4);
    std::string withDict(64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>("dictdict"));
    z.avail_in = 8;
    z.next_out = reinterpret_cast<Bytef*>(withDict.data());
    z.avail_out = 64;
    deflate(&z, Z_FINISH);
    // The buffer was sized in advance; total_out is what deflate really wrote, and the rest must
    // not count as input.
    withDict.resize(z.total_out);
    deflateEnd(&z);
    std::ostringstream needsDict;
    EXPECT_FALSE(DecodeZlib(needsDict, withDict.data(), withDict.size(), 15));

    EXPECT_FALSE(DecodeZlib(bad, data, packed.size(), 99));  // invalid window bits
}

TEST(DecodeZlib, BoundedSinkStopsADeflateBomb)
{
    const std::string bomb = deflated(std::string(8 << 20, '\0'));  // 8 MiB from ~8 KiB
    // The limit is 1000 bytes and the size hint is 1 GiB, so the capacity check below shows that a
    // huge hint does not lead to a huge allocation.
    BoundedSink sink(1000, 1 << 30);
    std::ostream out(&sink);
    EXPECT_FALSE(DecodeZlib(out, bomb.data(), bomb.size(), 15));
    EXPECT_TRUE(sink.full());
    EXPECT_EQ(sink.bytes(), std::string(1000, '\0'));
    EXPECT_LE(sink.bytes().capacity(), 4096u);  // the reserve hint is capped at the limit

    // The counterpart: a stream that fits leaves the sink short of full, and DecodeZlib reports
    // success.
    BoundedSink roomy(100000);
    std::ostream more(&roomy);
    const std::string small = deflated("abc");
    EXPECT_TRUE(DecodeZlib(more, small.data(), small.size(), 15));
    EXPECT_FALSE(roomy.full());
    EXPECT_EQ(roomy.bytes(), "abc");
}
