// The scan-line filter chain: line selection, sample conversion, re-blocking
// and the sinks, on worked cases and against netpbm.

#include "FilterTestSupport.hpp"

#include "TestSupport.hpp"

#include "scanners/filters/Filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>

namespace {

using filtertest::Bytes;
using filtertest::Captured;
using filtertest::captureSink;
using filtertest::counting;
using filtertest::push;
using testing::HasSubstr;

// The filters take lines as bytes, so the samples are laid out in the byte order of the host:
// 0x1234 becomes 34 12 on a little-endian machine. Expected lines are built the same way, which
// keeps the cases valid on both.
Bytes samples16(std::initializer_list<uint16_t> values)
{
    Bytes b(values.size() * 2);
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

// Each line is one byte holding its own number, so the output shows which lines came through and
// in what order. The numbers repeat after 256 lines.
std::vector<Bytes> numberedLines(int count)
{
    std::vector<Bytes> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back({uint8_t(i)});
    return lines;
}

// One row of the table. WorkedCases builds the chain, pushes the lines of in, finalizes, and
// compares what reached the sink with out.
struct ChainCase {
    const char* why;
    // Gets the sink and returns the head of the chain, which is the sink itself when the filter
    // was not added. It is a std::function because some of the lambdas capture their tables.
    std::function<filter*(filter*)> build;  // the filter(s) in front of the sink
    std::vector<Bytes> in;
    std::vector<Bytes> out;
    // The empty default is a check too: such a case must write nothing to standard error.
    const char* message = "";  // expected on standard error
};

std::vector<ChainCase> workedCases()
{
    // The filter's argument is 1 for little-endian and 0 for big-endian. Passing the order the
    // host does not have makes it swap on any machine. The host's own order is tested in
    // EndianessInHostOrderAddsNothing.
    const int otherByteOrder = std::endian::native == std::endian::little ? 0 : 1;
    // The lambdas capture the tables by value, and data() points into that copy. It lives in the
    // case's build function, so the pointer stays good while the chain runs, long after
    // workedCases() has returned.
    std::vector<uint32_t> invert(256);
    for (int i = 0; i < 256; ++i)
        invert[size_t(i)] = uint32_t(255 - i);
    // Three tables of 256 entries, one after the other. The green sample 0x5678 looks up entry 256
    // + 0x56 and gets 100, which in both bytes is 100 * 257 = 25700.
    std::vector<uint32_t> perChannel(3 * 256);
    for (int i = 0; i < 3 * 256; ++i)
        perChannel[size_t(i)] = uint32_t(i / 256 * 100);  // R 0, G 100, B 200
    // Some results by hand. Threshold sets a bit from 128 upwards, so 200, 0, 128, 127, 255, 0, 0,
    // 0 give 10101000, A8, and the pixels 0 and 128 give 01 and six zero bits, 40. Mirror mode 2
    // turns C1 02, 11000001 00000010, into 01000000 10000011, 40 83. Gray gives (30 + 60 + 90) / 3
    // = 60 and 764 / 3, cut to 254.
    return {
        {"lines_in_range (0, 9) of 12 lines hands on lines 0 to 9",
         [](filter* n) { return filter_lines_in_range_init(n, 0, 9); }, numberedLines(12),
         {numberedLines(10)}},
        {"drop_top 2 of 4 lines", [](filter* n) { return filter_drop_top_init(n, 2); }, numberedLines(4),
         {{2}, {3}}},
        {"drop_top of a negative count adds nothing",
         [](filter* n) { return filter_drop_top_init(n, -1); }, numberedLines(2), numberedLines(2),
         "filter_drop_top_init: negative: -1, not added"},
        {"drop_bottom 3 of 10 lines hands on lines 0 to 6",
         [](filter* n) { return filter_drop_bottom_init(n, 3, 1); }, numberedLines(10), numberedLines(7)},
        {"drop_bottom of a negative count adds nothing",
         [](filter* n) { return filter_drop_bottom_init(n, -2, 1); }, numberedLines(1), numberedLines(1),
         "filter_drop_bottom_init: negative: -2, not added"},
        {"line_crop hands on its bytes", [](filter* n) { return filter_line_crop_init(n, 2, 3); }, {counting(8)},
         {{2, 3, 4}}},
        {"threshold of 10 pixels: 2 bytes, pixels 8 and 9 in the top bits of the second",
         [](filter* n) { return filter_threshold_init(n, 10); }, {{200, 0, 128, 127, 255, 0, 0, 0, 0, 128}},
         {{0xA8, 0x40}}},
        {"mirror mode 0 swaps pixels 0 and 2 of 9 bytes",
         [](filter* n) { return filter_mirror_init(n, 9, 0); }, {{1, 2, 3, 4, 5, 6, 7, 8, 9}},
         {{7, 8, 9, 4, 5, 6, 1, 2, 3}}},
        {"mirror mode 1 reverses bytes", [](filter* n) { return filter_mirror_init(n, 3, 1); }, {{1, 2, 3}},
         {{3, 2, 1}}},
        {"mirror mode 2 reverses the bits of 1-bit pixels", [](filter* n) { return filter_mirror_init(n, 2, 2); },
         {{0xC1, 0x02}}, {{0x40, 0x83}}},
        {"bgr at depth 8 swaps the bytes of 3-byte pixels", [](filter* n) { return filter_bgr_init(n, 6, 8); },
         {{1, 2, 3, 4, 5, 6}}, {{3, 2, 1, 6, 5, 4}}},
        {"bgr at depth 16 swaps the samples of 6-byte pixels", [](filter* n) { return filter_bgr_init(n, 6, 16); },
         {{1, 2, 3, 4, 5, 6}}, {{5, 6, 3, 4, 1, 2}}},
        {"endianess of the other byte order swaps pairs, not a trailing byte",
         [otherByteOrder](filter* n) { return filter_endianess_init(n, 5, otherByteOrder); }, {{1, 2, 3, 4, 5}},
         {{2, 1, 4, 3, 5}}},
        {"gray averages into the first third and hands on the input length",
         [](filter* n) { return filter_gray_init(n, 6); }, {{30, 60, 90, 255, 255, 254}},
         {{60, 254, 90, 255, 255, 254}}},
        {"dither of a constant 128 line yields 255, 0, 255, 0",
         [](filter* n) { return filter_dither_init(n, 8); }, {Bytes(8, 128)},
         {{255, 0, 255, 0, 255, 0, 255, 0}}},
        // Worked by hand. Line 0, left to right: 40 gives 0 (error 40: 12.5
        // below, 17.5 ahead, 2.5 below ahead); 90 + 17.5 gives 0 (error
        // 107.5, clamped to 63: 19.6875 below, 27.5625 ahead, 3.9375 below
        // ahead, 11.8125 below behind); 200 + 27.5625 and 230 - 12.0039 give
        // 255. Line 1 runs right to left with the errors carried below:
        // pixel 1 gets 17.04 carried and -27.5625 from pixel 2 (clamped -63),
        // 79.48 gives 0; pixel 0 gets 24.31 carried and 27.5625 from pixel 1,
        // 91.875 gives 0. Line 2, left to right again: pixel 0 (40 + 23.625)
        // gives 0 and hands 27.5625 ahead to pixel 1, which with 27.5625
        // carried from line 1 reaches 145.125: 255. Without the serpentine
        // turn line 1 would differ, without the carry line 2.
        {"dither over four lines turns at each line and carries the error below",
         [](filter* n) { return filter_dither_init(n, 4); }, std::vector<Bytes>(4, Bytes{40, 90, 200, 230}),
         {{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 255, 255, 255}, {0, 0, 255, 255}}},
        {"soft_shade without tables, multiplier 1, divisor 16384 leaves 8-bit data alone",
         [](filter* n) { return filter_soft_shade_init(n, 256, 16384, 1, 8, nullptr, nullptr); }, {counting(256)},
         {counting(256)}},
        {"soft_shade subtracts black, scales by white, clips at 65535",
         [](filter* n) {
             // Static, because the chain runs after this lambda has returned and the tables must
             // still be there. Sample by sample: (1000 - 100) * 32768 / 16384 = 1800; (40000 -
             // 100) * 2 = 79800, clipped to 65535; 1000 lies below its black value of 5000 and
             // gives 0.
             static const uint16_t black[] = {100, 100, 5000};
             static const uint16_t white[] = {32768, 32768, 16384};
             return filter_soft_shade_init(n, 6, 16384, 1, 16, black, white);
         },
         {samples16({1000, 40000, 1000})}, {samples16({1800, 65535, 0})}},
        {"soft_shade at depth 12 adds nothing",
         [](filter* n) { return filter_soft_shade_init(n, 2, 16384, 1, 12, nullptr, nullptr); }, {{7, 8}},
         {{7, 8}}, "filter_soft_shade_init: unsupported bit-depth: 12, not added"},
        {"soft_shade with divisor 0 adds nothing",
         [](filter* n) { return filter_soft_shade_init(n, 2, 0, 1, 8, nullptr, nullptr); }, {{7, 8}}, {{7, 8}},
         "filter_soft_shade_init: divisor 0, not added"},
        {"soft_gamma at depth 8 maps every byte",
         [invert](filter* n) { return filter_soft_gamma_init(n, 3, 8, invert.data()); }, {{0, 1, 255}},
         {{255, 254, 0}}},
        {"soft_gamma at depth 48 maps the high byte per channel into both bytes",
         [perChannel](filter* n) { return filter_soft_gamma_init(n, 6, 48, perChannel.data()); },
         {samples16({0x1234, 0x5678, 0x9ABC})}, {samples16({0, 100 * 257, 200 * 257})}},
        {"soft_gamma at another depth leaves the data",
         [invert](filter* n) { return filter_soft_gamma_init(n, 2, 12, invert.data()); }, {{1, 2}}, {{1, 2}},
         "soft_gamma: unsupported bitdepth: 12"},
        {"chunker of size 4 fed 3, 3 and 2 bytes hands on two chunks of 4",
         [](filter* n) { return filter_chunker_init(n, 4, false, false); }, {{1, 2, 3}, {4, 5, 6}, {7, 8}},
         {{1, 2, 3, 4}, {5, 6, 7, 8}}},
        {"chunker hands whole chunks on directly and drops what it holds at the end",
         [](filter* n) { return filter_chunker_init(n, 2, false, false); }, {{1, 2, 3, 4, 5}}, {{1, 2}, {3, 4}}},
        {"chunker passing short pieces", [](filter* n) { return filter_chunker_init(n, 4, false, true); },
         {{1, 2, 3}, {4, 5, 6, 7, 8}}, {{1, 2, 3}, {4, 5, 6, 7}, {8}}},
    };
}

TEST(FilterChain, WorkedCases)
{
    // The vector returned by workedCases() lives until the loop ends, and with it the tables that
    // the build functions hold.
    for (const ChainCase& c : workedCases()) {
        SCOPED_TRACE(c.why);
        Captured captured;
        // Capturing starts before the chain is built, because the "not added" messages come from
        // the init functions.
        testing::internal::CaptureStderr();
        filter* head = c.build(captureSink(captured));
        ASSERT_NE(head, nullptr);
        for (const Bytes& line : c.in)
            push(head, line);
        // Comparing has to wait for this call, as a filter may still hold data: the chunker that
        // passes short pieces has its last byte, 8, left over after the final push.
        head->finalize(head, 1);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(captured.lines, c.out);
        EXPECT_TRUE(captured.finalized);
        // The status given to the head must reach the sink unchanged, through whatever filters
        // stand between.
        EXPECT_EQ(captured.status, 1);
        // Looks at the first character, so this asks whether a message is expected. A substring is
        // enough then, while silence is checked exactly.
        if (*c.message) {
            EXPECT_THAT(messages, HasSubstr(c.message));
        } else {
            EXPECT_EQ(messages, "");
        }
    }
}

TEST(FilterChain, EndianessInHostOrderAddsNothing)
{
    Captured captured;
    filter* sink = captureSink(captured);
    const int hostByteOrder = std::endian::native == std::endian::little ? 1 : 0;
    // Getting the sink back means that no filter was put in front of it, so lines in host order
    // cost nothing extra.
    EXPECT_EQ(filter_endianess_init(sink, 8, hostByteOrder), sink);
    sink->finalize(sink, 1);
}

TEST(FilterChain, SoftScaleOfEqualSizesGivesNothingFirstAndTwoLast)
{
    Captured captured;
    // Lines of 3 bytes at depth 24 are one pixel wide, and 5 lines go in for 5 out. With equal
    // sizes the scaling must change nothing, which leaves the timing of the output as the thing to
    // see.
    filter* head = filter_soft_scale_init(captureSink(captured), 3, 3, 24, 5, 5);
    std::vector<size_t> afterEach;
    for (int i = 0; i < 5; ++i) {
        // Line i holds 10 * i, 10 * i + 1 and 10 * i + 2. No value occurs in two lines, so a
        // swapped or blended line would show.
        push(head, counting(3, 10 * i));
        afterEach.push_back(captured.lines.size());
    }
    head->finalize(head, 1);
    EXPECT_EQ(afterEach, (std::vector<size_t>{0, 1, 2, 3, 5}));
    // The loop below indexes these lines, so a wrong count has to stop the test. It also shows
    // that finalize added no line of its own.
    ASSERT_EQ(captured.lines.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(captured.lines[size_t(i)], counting(3, 10 * i)) << "line " << i;
}

TEST(FilterChain, SoftScaleRefusesFewerThanTwoLines)
{
    // One line in, one line out, and none at all: each side is below two in turn, then both.
    for (const auto& [in, out] : {std::pair{1, 4}, std::pair{4, 1}, std::pair{0, 0}}) {
        SCOPED_TRACE(std::to_string(in) + " to " + std::to_string(out) + " lines");
        Captured captured;
        filter* sink = captureSink(captured);
        testing::internal::CaptureStderr();
        filter* head = filter_soft_scale_init(sink, 4, 4, 8, in, out);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not added"));
        // The refusal leaves a chain that works: the line pushed next arrives at the sink as it
        // was, neither scaled nor lost.
        EXPECT_EQ(head, sink);
        push(head, counting(4));
        head->finalize(head, 1);
        EXPECT_EQ(captured.lines, (std::vector<Bytes>{counting(4)}));
    }
}

// Running out of memory is answered differently from a bad argument: null here, the next filter
// there. A caller has to test for null before it replaces its head pointer, or it loses the chain
// it had. The request is for 2^20 * 2^21 = 2^41 bytes, 2 TiB.
TEST(FilterChain, InitThatCannotAllocateAnswersNullAndLeavesTheChain)
{
    Captured captured;
    filter* sink = captureSink(captured);
    // 2^20 lines of 2 MiB held back: far beyond any machine's memory.
    EXPECT_EQ(filter_drop_bottom_init(sink, 1 << 20, 1 << 21), nullptr);
    // The sink passed to the failed init still belongs to the caller, who can go on using it and
    // has to finalize it.
    push(sink, {1});
    sink->finalize(sink, 1);
    EXPECT_EQ(captured.lines, (std::vector<Bytes>{{1}}));
    EXPECT_TRUE(captured.finalized);
}

TEST(FilterChain, SinkFpCompletesShortLinesWithZerosAndWarnsOnce)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Ten bytes per line. The three pushes are short, long and short again: 7 bytes get three
    // zeros, 12 are cut to 10, and the last 7 show that the warning is not repeated.
    filter* sink = filter_sink_fp_init(file, 10);
    testing::internal::CaptureStderr();
    push(sink, counting(7, 1));
    push(sink, counting(12, 1));
    push(sink, counting(7, 1));
    sink->finalize(sink, 1);
    const std::string messages = testing::internal::GetCapturedStderr();
    // The whole text is compared, so a second warning, or one for the line that is too long, would
    // fail.
    EXPECT_EQ(messages, "Warning: filter_sink_fp_write: less bytes supplied than configured\n");
    // C requires a repositioning call between writing to a stream and reading from it. It also
    // takes the reading back to the first byte.
    std::rewind(file);
    // Larger than the 30 bytes expected, so surplus output would be read and make the comparison
    // fail. The resize then cuts the buffer to what fread delivered.
    Bytes written(40);
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);  // the sink left it open
    Bytes expected = {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0};
    EXPECT_EQ(written, expected);
}

TEST(FilterChain, SinkMemoryDropsWhatDoesNotFitAndReportsAShortBlock)
{
    // The filling value shows which bytes the sink never touched.
    Bytes block(5, 0xEE);
    filter* sink = filter_sink_memory_init(block.data(), 2, 5);
    testing::internal::CaptureStderr();
    push(sink, {1, 2});
    // Two bytes are used, and 2 + 4 is more than 5, so the line is dropped as a whole and no part
    // of it is written. The next line has only two bytes and still fits, right behind the first.
    push(sink, {3, 4, 5, 6});
    push(sink, {7, 8});
    sink->finalize(sink, 1);
    // The order counts as well: the first message comes from the push that did not fit, the second
    // from finalize, which finds 4 of 5 bytes filled.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "filter_sink_memory_write: out of space\nfilter_sink_memory_finalize: not fully filled: 4 of 5\n");
    EXPECT_EQ(block, (Bytes{1, 2, 7, 8, 0xEE}));
}

// ---- judged by netpbm, through scantool ------------------------------------

class FilterJudges : public testing::Test
{
protected:
    testsupport::TempDir dir;

    // A failing run is recorded with its output but does not end the test, so the comparison after
    // it may fail as well. The first message is the one to read.
    std::string runScantool(const std::string& arguments)
    {
        const auto r = testsupport::run(filtertest::scantool() + " " + arguments, true);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
};

// Mirroring only moves pixels, so no difference is allowed. Colour and gray both run, because RGB
// has to keep the three bytes of a pixel in order while gray reverses single bytes.
TEST_F(FilterJudges, MirrorEqualsPamflip)
{
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "RGB" : "gray");
        const std::string in = dir.file(colour ? "in.ppm" : "in.pgm"), ours = dir.file("ours.pnm"),
                          peer = dir.file("peer.pnm");
        // The width is odd, so one pixel in the middle has to stay where it is.
        filtertest::makePlasma(in, 301, 40, colour);
        runScantool("filter mirror " + in + " " + ours);
        ASSERT_EQ(filtertest::judge("pamflip -lr " + in + " > " + peer).status, 0);
        EXPECT_EQ(filtertest::largestDifference(filtertest::readPage(ours), filtertest::readPage(peer)), 0);
    }
}

// The filter's limit lies between 127 and 128, as the worked case shows, and half of 255 is 127.5.
// The two rules agree for every 8-bit value, so the pages must be equal.
TEST_F(FilterJudges, ThresholdEqualsPamthreshold)
{
    const std::string in = dir.file("in.pgm"), ours = dir.file("ours.pbm"), peer = dir.file("peer.pbm");
    // 203 = 25 * 8 + 3, so the last byte of each line holds only three pixels.
    filtertest::makePlasma(in, 203, 50, false);
    runScantool("filter threshold " + in + " " + ours);
    // pamthreshold writes PAM, and pamtopnm turns that into a PBM for readPage.
    ASSERT_EQ(filtertest::judge("pamthreshold -simple -threshold 0.5 " + in + " | pamtopnm > " + peer).status, 0);
    const Image a = filtertest::readPage(ours), b = filtertest::readPage(peer);
    // Makes sure that the filter's page really has 1-bit samples before the samples are compared.
    ASSERT_EQ(a.bps, 1);
    EXPECT_EQ(filtertest::largestDifference(a, b), 0);
}

TEST_F(FilterJudges, SoftScaleOfAPlasmaIsCloseToPamscaleLinear)
{
    const std::string in = dir.file("in.ppm"), ours = dir.file("ours.ppm"), peer = dir.file("peer.ppm");
    // From 2480 x 1200 to 1653 x 800 is about two thirds each way, so most output pixels fall
    // between input pixels and have to be interpolated.
    filtertest::makePlasma(in, 2480, 1200, true);
    runScantool("filter scale=1653x800 " + in + " " + ours);
    ASSERT_EQ(filtertest::judge("pamscale -linear -width 1653 -height 800 " + in + " > " + peer).status, 0);
    // Two scalers may round and weight differently, so the pages are judged by their mean error
    // instead of sample by sample.
    const double db = filtertest::psnr(filtertest::readPage(ours), filtertest::readPage(peer));
    // Puts the value into the test report, where a slow decline can be seen while the test still
    // passes.
    RecordProperty("psnr", std::to_string(db));
    EXPECT_GE(db, 45.0);
}

}  // namespace
