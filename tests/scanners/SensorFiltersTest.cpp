// Sensor-layout and duplex filters on worked cases.

#include "FilterTestSupport.hpp"

#include "scanners/filters/SensorFilters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using filtertest::Bytes;
using filtertest::Captured;
using filtertest::captureSink;
using filtertest::counting;
using filtertest::push;

// One RGB pixel line of `pixels` pixels, every byte naming its line and
// channel: line * 10 + channel.
Bytes rgbLine(int line, int pixels = 2)
{
    Bytes b;
    for (int p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c)
            b.push_back(uint8_t(line * 10 + c));
    return b;
}

// One worked case: `build` puts the filter in front of the sink it is given and returns the head,
// `in` is pushed line by line, and `out` is the full list of lines the sink must hold afterwards.
struct LayoutCase {
    const char* why;
    std::function<filter*(filter*)> build;
    std::vector<Bytes> in;
    std::vector<Bytes> out;
};

TEST(SensorFilters, WorkedLayouts)
{
    // A segment is a start and a count, and a negative count reads backwards: this one takes bytes
    // 5, 4, 3, 2, 1, 0.
    const filter_segment reversed[] = {{5, -6}};
    // The start counts bytes while the count is in whole samples: bytes 6 to 8, then 3 to 5, then
    // 0 to 2, with the byte order inside a pixel kept.
    const filter_segment reversedPixels[] = {{6, -3}};  // 3-byte samples: start at the last one
    // Takes bytes 4 and 5, then byte 0. The three bytes left of the 6-byte line come out as 0.
    const filter_segment cut[] = {{4, 2}, {0, 1}};
    // With two segments interleaved, neighbours of one segment lie two bytes apart: the first
    // reads bytes 0, 2, 4 and the second reads 5, 3, 1, which gives 10 11 12 and then 23 24 25.
    const filter_segment twoSegments[] = {{0, 3}, {5, -3}};
    // The first segment is cut after bytes 4 and 5. The second starts at byte 0 instead of -2 but
    // keeps its count of 3, so it gives 10, 11, 12, and one byte of the line stays 0.
    const filter_segment pastTheEnd[] = {{4, 10}, {-2, 3}};
    const LayoutCase cases[] = {
        {"line_pack interleaves planar bytes", [](filter* n) { return filter_line_pack_init(n, 6, 8); },
         {{1, 2, 10, 20, 100, 200}}, {{1, 10, 100, 2, 20, 200}}},
        {"line_pack interleaves planar 16-bit samples", [](filter* n) { return filter_line_pack_init(n, 12, 16); },
         {{1, 1, 2, 2, 10, 10, 20, 20, 100, 100, 200, 200}}, {{1, 1, 10, 10, 100, 100, 2, 2, 20, 20, 200, 200}}},
        {"color_pack with lag 1 on 5 lines gives 3: red from line 0, green from 1, blue from 2",
         [](filter* n) { return filter_color_pack_init(n, 1, 6); },
         {rgbLine(0), rgbLine(1), rgbLine(2), rgbLine(3), rgbLine(4)},
         {{0, 11, 22, 0, 11, 22}, {10, 21, 32, 10, 21, 32}, {20, 31, 42, 20, 31, 42}}},
        {"color_pack with lag -1 takes red from the newest line",
         [](filter* n) { return filter_color_pack_init(n, -1, 3); }, {rgbLine(0, 1), rgbLine(1, 1), rgbLine(2, 1)},
         {{20, 11, 2}}},
        {"disp_pack gathers the elements of each phase", [](filter* n) { return filter_disp_pack_init(n, 6, 8, 2); },
         {{0, 1, 2, 3, 4, 5}}, {{0, 2, 4, 1, 3, 5}}},
        {"seg_cut butts segments together in the order given",
         [&cut](filter* n) { return filter_seg_cut_init(n, 6, 8, cut); }, {{10, 11, 12, 13, 14, 15}},
         {{14, 15, 10, 0, 0, 0}}},
        {"seg_cut takes nothing from outside the line",
         [&pastTheEnd](filter* n) { return filter_seg_cut_init(n, 6, 8, pastTheEnd); }, {{10, 11, 12, 13, 14, 15}},
         {{14, 15, 10, 11, 12, 0}}},
        {"disp_pack of no phases adds nothing", [](filter* n) { return filter_disp_pack_init(n, 3, 8, 0); },
         {{1, 2, 3}}, {{1, 2, 3}}},
        {"cis_pack with one backward segment from the last pixel reverses the line",
         [&reversed](filter* n) { return filter_cis_pack_init(n, 6, 8, reversed); }, {{0, 1, 2, 3, 4, 5}},
         {{5, 4, 3, 2, 1, 0}}},
        {"cis_pack reverses 24-bit pixels whole",
         [&reversedPixels](filter* n) { return filter_cis_pack_init(n, 9, 24, reversedPixels); },
         {{0, 1, 2, 3, 4, 5, 6, 7, 8}}, {{6, 7, 8, 3, 4, 5, 0, 1, 2}}},
        {"cis_pack of two interleaved segments, the second read backwards",
         [&twoSegments](filter* n) { return filter_cis_pack_init(n, 6, 8, twoSegments); },
         {{10, 25, 11, 24, 12, 23}}, {{10, 11, 12, 23, 24, 25}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh capture for each case, since the comparison below is against everything the sink
        // has received.
        Captured captured;
        filter* head = c.build(captureSink(captured));
        // A failed build ends the whole test here, because the pushes below go through `head`.
        ASSERT_NE(head, nullptr);
        for (const Bytes& line : c.in)
            push(head, line);
        // Finalizing comes after the last line and goes to the head only; the sink's `finalized`
        // flag shows that the filter passed it down the chain.
        head->finalize(head, 1);
        EXPECT_EQ(captured.lines, c.out);
        EXPECT_TRUE(captured.finalized);
    }
}

// The 300 dpi sensor line of ccis_pack in gray, 8-bit, simplex: 936 groups of
// the three segments' samples.
Bytes grayCisLine()
{
    // The fixed seed makes the line the same on each run and platform, as the standard defines
    // this generator's sequence. Neighbouring samples mostly differ, so a pixel taken one place
    // off shows up in the comparison.
    std::mt19937 random(5);
    // 936 groups of 3 samples, one byte each.
    Bytes line(2808);
    for (uint8_t& b : line)
        b = uint8_t(random());
    return line;
}

// Segment 1 pixels 11 to 935, segment 2 pixels 0 to 701, segment 3 pixels 0
// to 926: the kept pixels of the 300 dpi sensor.
Bytes keptGrayPixels(const Bytes& line)
{
    // Sample s of group p lies at byte 3 * p + s, so the first kept byte is 33. The three runs
    // hold 925, 702 and 927 pixels, 2554 together, which is the length the tests configure for a
    // full line.
    Bytes kept;
    for (int p = 11; p <= 935; ++p)
        kept.push_back(line[size_t(3 * p)]);
    for (int p = 0; p <= 701; ++p)
        kept.push_back(line[size_t(3 * p + 1)]);
    for (int p = 0; p <= 926; ++p)
        kept.push_back(line[size_t(3 * p + 2)]);
    return kept;
}

TEST(SensorFilters, CcisPackKeepsTheSensorsPixels)
{
    const Bytes line = grayCisLine();
    Captured front;
    // The back sink is null as this is simplex, and 2554 is exactly the number of pixels kept, so
    // nothing is cut or filled.
    filter* head = filter_ccis_pack_init(captureSink(front), nullptr, 2554, false, 300, false, false, false, false);
    push(head, line);
    head->finalize(head, 1);
    ASSERT_EQ(front.lines.size(), 1u);
    EXPECT_EQ(front.lines[0], keptGrayPixels(line));
}

TEST(SensorFilters, CcisPackConfiguredShorterThanItsSensorHandsOnWhatWasAsked)
{
    // The sensor gives 2554 pixels whatever the configured length: the
    // filter's lines must hold them.
    const Bytes line = grayCisLine();
    Captured front;
    // The input is still a full sensor line; only the configured length drops to 100.
    filter* head = filter_ccis_pack_init(captureSink(front), nullptr, 100, false, 300, false, false, false, false);
    push(head, line);
    head->finalize(head, 1);
    ASSERT_EQ(front.lines.size(), 1u);
    const Bytes kept = keptGrayPixels(line);
    // The first 100 kept pixels all come from segment 1, which has 925: sensor pixels 11 to 110.
    EXPECT_EQ(front.lines[0], Bytes(kept.begin(), kept.begin() + 100));
}

TEST(SensorFilters, CcisPackColourDuplexMapsChannelsAndMirrors)
{
    // Three channel blocks (blue, red, green) of 936 groups of six samples:
    // front segments 0..2, then back segments 0..2. Every front sample is
    // 10 + block, every back sample 20 + block, but the first kept pixel of
    // the front's segment 1 (pixel 11), which is 99 in the red block.
    const int groups = 936, groupBytes = 6;
    // 3 blocks of 936 groups of 6 bytes, 16848 bytes in all, hold both sides of one line.
    Bytes line(size_t(3 * groups * groupBytes));
    for (int block = 0; block < 3; ++block)
        for (int p = 0; p < groups; ++p)
            for (int s = 0; s < 6; ++s)
                line[size_t((block * groups + p) * groupBytes + s)] = uint8_t((s < 3 ? 10 : 20) + block);
    // Block 1 is red, so the marker lands at byte (936 + 11) * 6 = 5682, replacing an 11. Green
    // and blue of the same pixel keep their 12 and 10.
    line[size_t((1 * groups + 11) * groupBytes + 0)] = 99;
    Captured front, back;
    // In colour the configured length counts bytes of one side, three for each of the 2554 pixels.
    filter* head = filter_ccis_pack_init(captureSink(front), captureSink(back), 2554 * 3, true, 300, true, false,
                                         true, false);
    push(head, line);
    head->finalize(head, 1);
    ASSERT_EQ(front.lines.size(), 1u);
    ASSERT_EQ(back.lines.size(), 1u);
    EXPECT_TRUE(front.finalized && back.finalized);
    const Bytes& f = front.lines[0];
    const Bytes& b = back.lines[0];
    // Blocks arrive blue, red, green: R from block 1, G from 2, B from 0.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), (Bytes{21, 22, 20}));
    // The front's first pixel has the plain red value 11: after mirroring, the marked pixel is at
    // the other end. Mirroring moves whole pixels, so the channels stay in the order R, G, B.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 3), (Bytes{11, 12, 10}));
    // The mirrored front has the sensor's first kept pixel last.
    EXPECT_EQ(Bytes(f.end() - 3, f.end()), (Bytes{99, 12, 10}));
}

TEST(SensorFilters, DeinterlaceSendsWholeLinesToTheSides)
{
    Captured front, back;
    filter* head = filter_deinterlace_duplex_init(captureSink(front), captureSink(back), 1, 2);
    for (int i = 0; i < 6; ++i)
        push(head, {uint8_t(i)});
    head->finalize(head, 1);
    EXPECT_EQ(front.lines, (std::vector<Bytes>{{0}, {1}, {4}, {5}}));
    EXPECT_EQ(back.lines, (std::vector<Bytes>{{2}, {3}}));
    EXPECT_TRUE(front.finalized && back.finalized);
}

// Sides of 5 lines in groups of 2: two whole groups of each side, then
// each side's last line; no side gets a line of the other.
TEST(SensorFilters, DeinterlaceSendsEachSidesLastShorterGroupToItsSide)
{
    Captured front, back;
    filter* head = filter_deinterlace_duplex_init(captureSink(front), captureSink(back), 1, 2, 5);
    for (const uint8_t line : {10, 11, 20, 21, 12, 13, 22, 23, 14, 24})
        push(head, {line});
    head->finalize(head, 1);
    EXPECT_EQ(front.lines, (std::vector<Bytes>{{10}, {11}, {12}, {13}, {14}}));
    EXPECT_EQ(back.lines, (std::vector<Bytes>{{20}, {21}, {22}, {23}, {24}}));
}

// A period past a byte (a read of 256 lines, a whole side of 300) keeps
// its lines together.
TEST(SensorFilters, DeinterlaceKeepsPeriodsPastAByte)
{
    // Kept in a byte, 256 would become 0 and 300 would become 44.
    for (const int period : {256, 300}) {
        SCOPED_TRACE(period);
        Captured front, back;
        filter* head = filter_deinterlace_duplex_init(captureSink(front), captureSink(back), 1, period);
        // The value names the side the line belongs to, so one line on the wrong side breaks the
        // comparisons below.
        for (int i = 0; i < 2 * period; ++i)
            push(head, {uint8_t(i < period ? 1 : 2)});
        head->finalize(head, 1);
        EXPECT_EQ(front.lines, std::vector<Bytes>(std::size_t(period), Bytes{1}));
        EXPECT_EQ(back.lines, std::vector<Bytes>(std::size_t(period), Bytes{2}));
    }
}

TEST(SensorFilters, DeinterlaceWithoutPeriodFollowsTheSideSetFromOutside)
{
    Captured front, back;
    // The sinks are kept as pointers so that the getter's result can be compared with them.
    filter* frontSink = captureSink(front);
    filter* backSink = captureSink(back);
    filter* head = filter_deinterlace_duplex_init(frontSink, backSink, 1, 0);
    // With period 0 the filter starts on the front, and the getter returns the sink that the next
    // line will go to.
    EXPECT_EQ(filter_deinterlace_duplex_get(head), frontSink);
    push(head, {0});
    filter_deinterlace_duplex_set(head, 3);  // the low bit counts
    EXPECT_EQ(filter_deinterlace_duplex_get(head), backSink);
    push(head, {1});
    push(head, {2});
    filter_deinterlace_duplex_set(head, 0);
    push(head, {3});
    head->finalize(head, 1);
    EXPECT_EQ(front.lines, (std::vector<Bytes>{{0}, {3}}));
    EXPECT_EQ(back.lines, (std::vector<Bytes>{{1}, {2}}));
}

TEST(SensorFilters, NbyteDuplexSplitsGroups)
{
    Captured front, back;
    // Groups of one byte alternate between the sides, so 4 bytes in become 2 bytes for each side.
    filter* head = filter_Nbyte_duplex_init(captureSink(front), captureSink(back), 4, 1);
    push(head, {1, 2, 3, 4});
    head->finalize(head, 1);
    EXPECT_EQ(front.lines, (std::vector<Bytes>{{1, 3}}));
    EXPECT_EQ(back.lines, (std::vector<Bytes>{{2, 4}}));

    Captured front2, back2;
    // Groups of two bytes: 0 1 and 4 5 go to the front, 2 3 and 6 7 to the back. A new chain with
    // its own captures keeps the first case's lines out.
    head = filter_Nbyte_duplex_init(captureSink(front2), captureSink(back2), 8, 2);
    push(head, counting(8));
    head->finalize(head, 1);
    EXPECT_EQ(front2.lines, (std::vector<Bytes>{{0, 1, 4, 5}}));
    EXPECT_EQ(back2.lines, (std::vector<Bytes>{{2, 3, 6, 7}}));
}

TEST(SensorFilters, NbyteDuplexRefusesGroupsOfNothing)
{
    Captured front, back;
    filter* frontSink = captureSink(front);
    filter* backSink = captureSink(back);
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter_Nbyte_duplex_init(frontSink, backSink, 4, 0), nullptr);
    // Both sinks must be given, and the front sink is still usable here after the refusal above.
    EXPECT_EQ(filter_Nbyte_duplex_init(frontSink, nullptr, 4, 1), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // A refused init built no filter that could pass finalize on, so the test finalizes the two
    // sinks itself.
    frontSink->finalize(frontSink, 0);
    backSink->finalize(backSink, 0);
}

TEST(SensorFilters, HalfLineDuplexSplitsWhatArrived)
{
    Captured front, back;
    filter* head = filter_half_line_duplex_init(captureSink(front), captureSink(back), 10, 8, false, false, false,
                                                false);
    testing::internal::CaptureStderr();
    // The split follows the bytes that arrived, not the configured 10: 7 / 2 gives 3 for each side
    // and drops the odd last byte. The next line of 5 gives 2 for each side.
    push(head, counting(7));
    push(head, counting(5));
    head->finalize(head, 1);
    // An exact match, so two short lines must print the warning just once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: filter_half_line_duplex_write: less bytes than configured\n");
    EXPECT_EQ(front.lines, (std::vector<Bytes>{{0, 1, 2}, {0, 1}}));
    EXPECT_EQ(back.lines, (std::vector<Bytes>{{3, 4, 5}, {2, 3}}));
}

TEST(SensorFilters, HalfLineDuplexSwapsChannelsBetweenTheSides)
{
    // `in` is the front half followed by the back half; `front` and `back` are what the sides hold
    // after the swap.
    struct Swap {
        const char* why;
        int depth;
        bool planar;
        Bytes in, front, back;
    };
    // Channel 0 of a 6-byte half lies at bytes 0 and 3 when interleaved, at bytes 0 and 1 when
    // planar with two pixels, and at bytes 0 and 1 as one 16-bit sample. Just those bytes change
    // sides.
    const Swap cases[] = {
        {"interleaved bytes, channel 0", 8, false, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16},
         {11, 2, 3, 14, 5, 6}, {1, 12, 13, 4, 15, 16}},
        {"planar bytes, channel 0", 8, true, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}, {11, 12, 3, 4, 5, 6},
         {1, 2, 13, 14, 15, 16}},
        {"interleaved 16-bit samples, channel 0", 16, false, {1, 1, 2, 2, 3, 3, 11, 11, 12, 12, 13, 13},
         {11, 11, 2, 2, 3, 3}, {1, 1, 12, 12, 13, 13}},
    };
    for (const Swap& c : cases) {
        SCOPED_TRACE(c.why);
        Captured front, back;
        // The configured length equals the input, so the line counts as whole. Of the three
        // channel flags only the first is set, which leaves channels 1 and 2 on their own side.
        filter* head = filter_half_line_duplex_init(captureSink(front), captureSink(back), int(c.in.size()), c.depth,
                                                    true, false, false, c.planar);
        push(head, c.in);
        head->finalize(head, 1);
        EXPECT_EQ(front.lines, (std::vector<Bytes>{c.front}));
        EXPECT_EQ(back.lines, (std::vector<Bytes>{c.back}));
    }
}

}  // namespace
