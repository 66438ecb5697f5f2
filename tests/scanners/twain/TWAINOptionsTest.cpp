// The TWAIN scan options against TestSource's capabilities.

#include "scanners/twain/Capabilities.hpp"
#include "scanners/twain/TWAINOptions.hpp"

#include "TwainTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sanitizer/lsan_interface.h>

namespace {

using testing::ElementsAre;
using twaintest::TestSourceSetup;

// TestSource opened with the given quirks, its session the current handler.
struct OpenSource {
    // The quirks reach the source through the environment, which setup fills before handler
    // exists; the source reads them when openDS opens it. A constructor cannot use ASSERT, so a
    // failed open is recorded and the test body still runs.
    explicit OpenSource(const std::string& quirks)
        : setup({}, quirks), handler("Options")
    {
        EXPECT_EQ(handler.selectDS(MSG_GETFIRST), TWRC_SUCCESS);
        EXPECT_EQ(handler.openDS(), TWRC_SUCCESS);
        // The options under test are constructed without a session argument, so this global has to
        // be set before one of them is built.
        gTWAINHandler = &handler;
    }
    // This body runs before the members are destroyed, so the global is cleared while the handler
    // it points to still exists.
    ~OpenSource() { gTWAINHandler = nullptr; }

    std::vector<std::string> sets() const { return setup.logLines("set "); }

    // Declared before handler so that the environment and the scratch folder exist first and
    // outlast the session.
    TestSourceSetup setup;
    twaintest::TestHandler handler;
};

// The five values as double, so that integer and fixed-point options can be compared with the same
// code.
struct Numbers {
    double min, max, quant, val, def;
};

template <class Option>
Numbers numbers(Option& option)
{
    return {double(option.GetMin()), double(option.GetMax()), double(option.GetQuant()), double(option.GetVal()),
            double(option.GetDefault())};
}

TEST(TwainOptions, NumericCapabilitiesByContainer)
{
    // The range gives its own limits, step, current and default. The enumeration's current index 2
    // and default index 1 in {75, 150, 300, 600} give 300 and 150. An array carries neither index,
    // so its first item 75 is expected for both; a single value fills all five numbers, the step
    // included.
    const struct {
        const char* quirk;
        Numbers expected;
    } cases[] = {
        {"xresolution=range", {50, 600, 1, 300, 200}},
        {"xresolution=enumeration", {75, 600, 1, 300, 150}},
        {"xresolution=array", {75, 600, 1, 75, 75}},
        {"xresolution=onevalue", {300, 300, 300, 300, 300}},
        // Items are read at their own size, not as 32-bit numbers.
        {"xresolution=short-enumeration", {75, 600, 1, 300, 150}},
        // An index beyond the items is not read: no values.
        {"xresolution=bad-index", {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quirk);
        // The source reads its quirks when it is opened, so a case needs a session of its own.
        OpenSource source(c.quirk);
        IntOptionCapability resolution(ICAP_XRESOLUTION);
        const Numbers got = numbers(resolution);
        EXPECT_EQ(got.min, c.expected.min);
        EXPECT_EQ(got.max, c.expected.max);
        EXPECT_EQ(got.quant, c.expected.quant);
        EXPECT_EQ(got.val, c.expected.val);
        EXPECT_EQ(got.def, c.expected.def);
        EXPECT_FALSE(resolution.isActive());
    }
}

TEST(TwainOptions, TheResolutionIsWrittenToBothAxes)
{
    OpenSource source("xresolution=range");
    IntOptionCapability resolution(ICAP_XRESOLUTION);
    int heard = 0;
    // One SetValue makes two capability writes, X axis first, yet listeners must hear of it once.
    // The count is checked before SetValueToDefault, so it covers SetValue alone.
    resolution.registerListenerCallbackSelector([&heard](ScannerOption&) { ++heard; });
    resolution.SetValue(400);
    EXPECT_EQ(resolution.GetVal(), 400);
    EXPECT_THAT(source.sets(), ElementsAre("set 0x1118 400", "set 0x1119 400"));
    EXPECT_EQ(heard, 1);
    resolution.SetValueToDefault();
    EXPECT_EQ(resolution.GetVal(), 200);
}

TEST(TwainOptions, BrightnessOfOneValue)
{
    {
        // The block closes this session and clears the global handler before the ranged source
        // opens with other quirks.
        OpenSource source("brightness=onevalue");
        FixpointOptionCapability brightness(ICAP_BRIGHTNESS);
        const Numbers got = numbers(brightness);
        EXPECT_EQ(got.min, 0);
        EXPECT_EQ(got.max, 0);
        EXPECT_EQ(got.quant, 0);
        EXPECT_EQ(got.val, 0);
        EXPECT_EQ(got.def, 0);
    }
    OpenSource ranged("");
    FixpointOptionCapability ranges(ICAP_BRIGHTNESS);
    EXPECT_EQ(ranges.GetMin(), -1000);
    EXPECT_EQ(ranges.GetMax(), 1000);
    ranges.SetValue(-2.5);
    // A TW_FIX32 counts in 65536ths. The value arrives one step above -2.5, as -163839/65536 =
    // -2.4999847, which the log's %g shortens to -2.49998.
    EXPECT_THAT(ranged.sets(), ElementsAre("set 0x1101 -2.49998"));
}

TEST(TwainOptions, EachEdgeSendsTheWholeFrameInInches)
{
    OpenSource source("");
    // The four edges share this base, which is how setting a single edge can send a complete
    // frame.
    auto base = std::make_shared<FixpointOptionLayoutBase>();
    FixpointOptionLayout tlx(base, 0), tly(base, 1), brx(base, 2), bry(base, 3);
    tlx.SetValue(25.4);
    // The options take millimetres: 25.4 becomes 1 inch. The edges not set yet go out as 0, not as
    // the source's default frame.
    EXPECT_THAT(source.setup.logLines("layout"), ElementsAre("layout 1 0 0 0"));
    tly.SetValue(12.7);
    brx.SetValue(215.9);
    bry.SetValue(254);
    // 12.7, 215.9 and 254 mm divided by 25.4 give 0.5, 8.5 and 10 inches; the left edge keeps its
    // earlier 1.
    EXPECT_EQ(source.setup.logLines("layout").back(), "layout 1 0.5 8.5 10");
    EXPECT_DOUBLE_EQ(bry.GetVal(), 254);
    EXPECT_DOUBLE_EQ(brx.GetDefault(), 8.5 * 25.4);
    EXPECT_DOUBLE_EQ(bry.GetMax(), 11 * 25.4);
    EXPECT_DOUBLE_EQ(tlx.GetMax(), 8.5 * 25.4);
    EXPECT_EQ(tlx.GetMin(), 0);
}

TEST(TwainOptions, ColourModesFromThePixelTypesAndDepths)
{
    {
        // Without the bitdepth quirk the source answers a depth of 8 for RGB, so no 16-bit mode is
        // offered and the default is plain colour.
        OpenSource eightBit("");
        MultipleChoiceOptionColors plain;
        EXPECT_EQ(plain.numberChoices(), 3);
        EXPECT_STREQ(plain.titleOfChoice(plain.GetDefault()), "Color");
    }
    OpenSource source("bitdepth=range");
    MultipleChoiceOptionColors colors;
    // ASSERT ends the test here, because the checks below index four titles.
    ASSERT_EQ(colors.numberChoices(), 4);
    EXPECT_STREQ(colors.titleOfChoice(0), "Lineart");
    EXPECT_STREQ(colors.titleOfChoice(1), "Gray");
    EXPECT_STREQ(colors.titleOfChoice(2), "Color");
    EXPECT_STREQ(colors.titleOfChoice(3), "16bit Color");
    EXPECT_EQ(colors.GetDefault(), 3);
    EXPECT_EQ(colors.choosen(), 3);
    colors.choose(1);
    EXPECT_EQ(colors.choosen(), 1);
    // Choosing grey must end with a depth of 8 written to ICAP_BITDEPTH (0x112b).
    EXPECT_EQ(source.sets().back(), "set 0x112b 8");
    // An index beyond the titles changes nothing.
    colors.choose(7);
    EXPECT_EQ(colors.choosen(), 1);
}

TEST(TwainOptions, PaperSourcesByFeederAndDuplex)
{
    // With feeder-fixed the source refuses to switch its feeder off, so "Normal" is not offered. A
    // CAP_DUPLEX answer of 0 means no duplex, so "ADF Duplex" is missing in the second case
    // although the duplex argument is true.
    const struct {
        const char* quirks;
        bool feeder, duplex;
        std::vector<std::string> titles;
    } cases[] = {
        {"", false, false, {"Normal"}},
        {"feeder-fixed,duplex=0", true, true, {"ADF Front"}},
        {"feeder", true, false, {"Normal", "ADF Front"}},
        {"feeder,duplex=1", true, true, {"Normal", "ADF Front", "ADF Duplex"}},
        {"feeder-fixed,duplex=2", true, true, {"ADF Front", "ADF Duplex"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quirks);
        OpenSource source(c.quirks);
        MultipleChoiceOptionSource paper(c.feeder, c.duplex, false);
        std::vector<std::string> titles;
        for (int i = 0; i < paper.numberChoices(); ++i)
            titles.push_back(paper.titleOfChoice(i));
        EXPECT_EQ(titles, c.titles);
        // The last title is the one chosen at the start: index 2 of three titles, index 0 of one.
        EXPECT_EQ(paper.choosen(), int(c.titles.size()) - 1);
        EXPECT_STREQ(paper.titleOfChoice(5), "");
    }
}

TEST(TwainOptions, ChoosingAPaperSourceSwitchesFeederDuplexAndLengthDetection)
{
    OpenSource source("feeder,duplex=1,lengthdetection");
    MultipleChoiceOptionSource paper(true, true, true);
    // Sets logged while the option was being built are counted here, so that the comparison below
    // covers just what choose sends.
    const std::size_t before = source.sets().size();
    paper.choose(2);  // "ADF Duplex"
    std::vector<std::string> sets = source.sets();
    // 0x1002 is CAP_FEEDERENABLED, 0x1013 CAP_DUPLEXENABLED and 0x1158
    // ICAP_AUTOMATICLENGTHDETECTION; the order is checked as well.
    EXPECT_THAT(std::vector<std::string>(sets.begin() + std::ptrdiff_t(before), sets.end()),
                ElementsAre("set 0x1002 1", "set 0x1013 1", "set 0x1158 1"));
    paper.choose(0);  // "Normal"
    sets = source.sets();
    EXPECT_THAT(std::vector<std::string>(sets.end() - 3, sets.end()),
                ElementsAre("set 0x1002 0", "set 0x1013 0", "set 0x1158 0"));
}

TEST(TwainOptions, PreparedContainersAreReleasedWhenTheSourceAnswersItsOwn)
{
    OpenSource source("bitdepth=range,feeder,duplex=1");
    {
        // Each query prepares a one-value the source replaces with its own answer.
        MultipleChoiceOptionColors colors;
        MultipleChoiceOptionSource paper(true, true, false);
        EXPECT_EQ(colors.numberChoices(), 4);
    }
#if defined(__SANITIZE_ADDRESS__)
    // The options are destroyed by now, so memory they own does not count as leaked. The
    // recoverable check returns nonzero on a leak and lets the process go on.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    GTEST_SKIP() << "only LeakSanitizer (the AddressSanitizer build) finds the containers left unreleased";
#endif
}

}  // namespace
