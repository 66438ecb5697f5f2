// The scanner programmed before a scan and before a preview: the option
// calls the fake back-end records, in their order, for the sources, colour
// modes, scan areas, tone curves and feeder features.

#include "ScannerModelTestSupport.hpp"

#include "FakeScannerManager.hpp"
#include "app/scan/ScanController.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using apptest::ModelFixture;
using apptest::ScannerSpec;
using fakescanner::FakeScannerManager;
using testing::Contains;
using testing::ElementsAre;

namespace {

// A model restored from `spec` and attached to a found fake scanner.
struct Programmed {
    // The order is detect, attach, then load the preferences, so each test starts with a model
    // that already has its scanner. The calls this makes stay in the fake's record until a test
    // clears them.
    explicit Programmed(const ScannerSpec& spec) : f(spec)
    {
        controller.detectDeviceAction();
        f.model.setScanner(&controller, nullptr, nullptr);
        f.model.loadPreferences();
    }

    // The calls since the last look, each cut to its first two words
    // ("SetValue bry"), so that traces compare without the edges' values.
    std::vector<std::string> trace()
    {
        std::vector<std::string> cut;
        for (const std::string& call : fake.calls()) {
            // Only the first two words are read, so "SetValue resolution 150" becomes "SetValue
            // resolution", while "setExtendedScan 0" keeps its value because that is its second
            // word.
            std::istringstream words(call);
            std::string verb, name;
            words >> verb >> name;
            // A call of one word leaves the name empty and is kept as it is, without a trailing
            // space that would spoil the comparison.
            cut.push_back(name.empty() ? verb : verb + " " + name);
        }
        // Emptying the record here lets the next trace show only what is programmed after this
        // one.
        fake.clearCalls();
        return cut;
    }
    // The calls since the last look that start with `prefix`, whole.
    std::vector<std::string> calls(const std::string& prefix)
    {
        // Unlike trace(), this leaves the record as it was, so a test can look at the same run
        // several times with different prefixes and must call clearCalls() itself between runs.
        std::vector<std::string> picked;
        for (const std::string& call : fake.calls()) {
            // With a start position of 0, rfind can match only at the beginning of the call, which
            // makes this a test for the prefix.
            if (call.rfind(prefix, 0) == 0)
                picked.push_back(call);
        }
        return picked;
    }

    // Members are built in the order declared: the fake has to stand before the controller, which
    // takes its address, and so also outlives it.
    ModelFixture f;
    FakeScannerManager fake;
    ScanController controller{&fake, nullptr};
};

// The position in this list is the number expected after "choose source": 0 for the flatbed, 1 for
// the feeder's front, 2 for duplex.
const ScannerSpec kFlatbedAndFeeder{.sources = {{"Normal", {216, 297}}, {"ADF Front", {216, 355.6}},
                                                {"ADF Duplex", {216, 355.6}}}};
// With no duplex entry, the tests pick "ADF Manual Duplex" on this scanner, and it resolves to the
// feeder's front, source 1.
const ScannerSpec kFlatbedAndSimplexFeeder{.sources = {{"Normal", {216, 297}}, {"ADF Front", {216, 355.6}}}};

}  // namespace

TEST(ProgramScanner, SendsTheChoicesInTheirOrder)
{
    ScannerSpec spec = kFlatbedAndFeeder;
    spec.ultrasonic = true;
    Programmed p(spec);
    ModelFixture::pick(*p.f.panel().sourceButton, "ADF Front");
    ModelFixture::pick(*p.f.panel().colorButton, "Color");
    p.f.panel().ultrasonicButton->setState(platform::kStateOn);
    // Drops what attaching and picking recorded, so that the trace holds programScanner's calls
    // alone.
    p.fake.clearCalls();

    ASSERT_TRUE(p.f.model.programScanner());
    // ElementsAre demands exactly these calls in this order. A colour scan writes three curves,
    // and the feeder's own settings come last.
    EXPECT_THAT(p.trace(), ElementsAre("choose source", "choose colors", "SetValue resolution", "SetValue tlx",
                                       "SetValue tly", "SetValue brx", "SetValue bry", "write redGamma",
                                       "write greenGamma", "write blueGamma", "setExtendedScan 0", "setUltrasonic 1",
                                       "setHWdeskew 0"));

    // The flatbed only switches the extended scan off.
    ModelFixture::pick(*p.f.panel().sourceButton, "Normal");
    p.fake.clearCalls();
    ASSERT_TRUE(p.f.model.programScanner());
    // Ultrasonic detection is still switched on in the panel, yet neither it nor the hardware
    // de-skew is sent for the flatbed.
    EXPECT_THAT(p.trace(), ElementsAre("choose source", "choose colors", "SetValue resolution", "SetValue tlx",
                                       "SetValue tly", "SetValue brx", "SetValue bry", "write redGamma",
                                       "write greenGamma", "write blueGamma", "setExtendedScan 0"));

    // Without a scanner there is nothing to program.
    ModelFixture unattached(spec);
    // This fixture has the same specification but was never given a scanner, so programming must
    // report failure.
    EXPECT_FALSE(unattached.model.programScanner());
}

TEST(ProgramScanner, ResolvesSourcesAndColourModes)
{
    struct Case {
        const char* why;
        ScannerSpec spec;
        const char* source;
        int media;  // what the feeder answers
        const char* colour;
        int cropDeskew;
        const char* sentSource;
        const char* sentColour;
        bool manualDuplex;
    } const cases[] = {
        {"automatic with paper: the entry before it", kFlatbedAndFeeder, "Automatic", MediaStatusLoaded, "Color", 0,
         "choose source 2", "choose colors 2", false},
        {"automatic with an empty feeder: the flatbed", kFlatbedAndFeeder, "Automatic", MediaStatusEmpty, "Color", 0,
         "choose source 0", "choose colors 2", false},
        {"automatic with an unreadable feeder: the flatbed", kFlatbedAndFeeder, "Automatic", MediaStatusUnknown,
         "Color", 0, "choose source 0", "choose colors 2", false},
        {"automatic after manual duplex: the feeder front, manual duplex kept", kFlatbedAndSimplexFeeder,
         "Automatic", MediaStatusLoaded, "Color", 0, "choose source 1", "choose colors 2", true},
        {"manual duplex: the feeder front", kFlatbedAndSimplexFeeder, "ADF Manual Duplex", MediaStatusEmpty, "Color",
         0, "choose source 1", "choose colors 2", true},
        {"lineart with crop and de-skew: scanned in grey", kFlatbedAndFeeder, "Normal", MediaStatusEmpty, "Lineart",
         1, "choose source 0", "choose colors 1", false},
        {"lineart without crop and de-skew", kFlatbedAndFeeder, "Normal", MediaStatusEmpty, "Lineart", 0,
         "choose source 0", "choose colors 0", false},
        {"automatic colour: the preview's colour mode", kFlatbedAndFeeder, "Normal", MediaStatusEmpty, "Automatic",
         0, "choose source 0", "choose colors 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets a fresh model, so a manual duplex or a pick from one case cannot leak
        // into the next.
        Programmed p(c.spec);
        // The feeder's answer must be in place before programming, since "Automatic" is resolved
        // from it: loaded paper gives source 2 on the duplex scanner, an empty feeder source 0.
        p.fake.mediaStatus = c.media;
        ModelFixture::pick(*p.f.panel().sourceButton, c.source);
        ModelFixture::pick(*p.f.panel().colorButton, c.colour);
        p.f.panel().autocropDeskewButton->selectItemAt(c.cropDeskew);
        p.fake.clearCalls();
        ASSERT_TRUE(p.f.model.programScanner());
        // A list of one element also proves that the source was chosen only once, with no earlier
        // choice corrected by a later one.
        EXPECT_THAT(p.calls("choose source"), ElementsAre(c.sentSource));
        EXPECT_THAT(p.calls("choose colors"), ElementsAre(c.sentColour));
        EXPECT_EQ(p.f.model.modeIsManualDuplex(), c.manualDuplex);
    }
}

TEST(ProgramScanner, GreyScansGetOneTemporaryTableAndTheDropout)
{
    ScannerSpec spec = kFlatbedAndFeeder;
    spec.colorDropout = true;
    Programmed p(spec);
    ModelFixture::pick(*p.f.panel().colorButton, "Gray");
    // The entry's position is what reaches the scanner: picking 2 is expected back as
    // "setColorDropout 2".
    p.f.panel().sides[0].colorDropout->pick(2);  // green
    p.fake.clearCalls();
    ASSERT_TRUE(p.f.model.programScanner());
    EXPECT_THAT(p.trace(), ElementsAre("choose source", "choose colors", "SetValue resolution", "SetValue tlx",
                                       "SetValue tly", "SetValue brx", "SetValue bry", "write gamma",
                                       "setColorDropout 2", "setExtendedScan 0"));
    // The profile's corrections are in the scanner's curve: it is no straight line.
    EXPECT_NE(p.fake.gamma.table[128], 128);
    // The curve has one entry for each 8-bit value, which the loop below relies on when it indexes
    // up to 255.
    EXPECT_EQ(p.fake.gamma.table.size(), 256u);

    // With software crop and de-skew the curve is straight: software applies it.
    p.f.panel().autocropDeskewButton->selectItemAt(1);
    ASSERT_TRUE(p.f.model.programScanner());
    // ASSERT ends the test at the first wrong entry, so a bent curve does not report up to 256
    // failures.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(p.fake.gamma.table[std::size_t(i)], i) << i;
}

// The expected length is the larger of two, cut to the source's length. For a width of 216, the
// page is 216 × √2 = 305.5, and 2.4 % more gives 312.8. A selection ending at 279.4 gives only
// 307.3 with its tenth, so 312.8 wins; one ending at 400 gives 440, which a source of 420 cuts to
// 420.
TEST(ProgramScanner, AFullAreaScanAsksForTheWholeSheetWithinTheScanner)
{
    struct Case {
        const char* why;
        double length;     // of the source, millimetres
        double selection;  // the selected bottom edge
        double expected;
    } const cases[] = {
        {"an A-series page of the width, and 2.4 % more", 355.6, 279.4, 312.8},
        {"a tenth more than a longer selection", 500, 400, 440},
        {"a tenth more, but not past the scanner", 420, 400, 420},
        {"a flatbed shorter than that page: its length", 297, 279.4, 297},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Programmed p(ScannerSpec{.sources = {{"Normal", {216, c.length}}}});
        // The arguments are left, top, width and height: the top is at 10, so a height of
        // selection - 10 puts the bottom edge at the selection, and the right edge falls at 110.
        p.f.model.setSizeX(10, 10, 100, c.selection - 10, 1, false);
        p.f.panel().autocropDeskewButton->selectItemAt(1);
        ASSERT_TRUE(p.f.model.programScanner());
        EXPECT_EQ(p.fake.tlx.value, 0);
        EXPECT_EQ(p.fake.tly.value, 0);
        EXPECT_NEAR(p.fake.brx.value, 216, 1e-4);
        // The tolerance is wider than for the other edges because the expected lengths are rounded
        // to a tenth of a millimetre.
        EXPECT_NEAR(p.fake.bry.value, c.expected, 0.05);

        // Without crop and de-skew the selection itself.
        p.f.panel().autocropDeskewButton->selectItemAt(0);
        // The selection is not set again, so this also shows that the full-area scan left it
        // unchanged in the model.
        ASSERT_TRUE(p.f.model.programScanner());
        EXPECT_NEAR(p.fake.tlx.value, 10, 1e-4);
        EXPECT_NEAR(p.fake.brx.value, 110, 1e-4);
        EXPECT_NEAR(p.fake.bry.value, c.selection, 1e-4);
    }
}

// The scan and the preview can differ: TWAIN compensates with 2.2 for the scan but 1.0 for the
// preview, ICA uses 2.2 for both, and the two VH kinds use 1.0 throughout.
TEST(ProgramScanner, GammaCompensationFollowsTheBackEnd)
{
    struct Case {
        BackEnd kind;
        double scan, preview;
    } const cases[] = {
        {BackEnd::VH, 1.0, 1.0}, {BackEnd::VH2, 1.0, 1.0}, {BackEnd::TWAIN, 2.2, 1.0}, {BackEnd::ICA, 2.2, 2.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        Programmed p(kFlatbedAndFeeder);
        p.f.model.setBackEnd(c.kind);
        ASSERT_TRUE(p.f.model.programScanner());
        for (int side = 0; side < 2; ++side) {
            for (const GammaTable& table : p.f.model.gammaTables(side))
                EXPECT_EQ(table.getGammaComp(), c.scan);
        }
        // The preview is set up on the same model right after the scan, so for TWAIN the tables
        // must go back from 2.2 to 1.0 and not keep the scan's value.
        ASSERT_TRUE(p.f.model.setScanOptions());
        for (int side = 0; side < 2; ++side) {
            for (const GammaTable& table : p.f.model.gammaTables(side))
                EXPECT_EQ(table.getGammaComp(), c.preview);
        }
    }
}

TEST(SetScanOptions, APreviewScansTheWholeAreaAt150DpiWithStraightCurves)
{
    ScannerSpec spec = kFlatbedAndFeeder;
    spec.cropDeskew = true;
    Programmed p(spec);
    // The fake offers the extended scan from the start, so the flatbed's "setExtendedScan 0" below
    // comes from the source and not from a missing feature.
    p.fake.extendedLines = true;
    p.fake.backgroundLines = 7;
    p.fake.preLines = 5;
    p.fake.postLines = 3;
    // This and the next three settings are ones a preview must ignore: lineart, 600 dpi, a small
    // selection and a brightness that would bend the curves.
    ModelFixture::pick(*p.f.panel().colorButton, "Lineart");
    p.f.model.setResolution(600);
    p.f.model.setSizeX(10, 10, 50, 50, 1, false);
    p.f.panel().sides[0].numeric[Brightness].field->typeText("40");
    p.fake.clearCalls();

    ASSERT_TRUE(p.f.model.setScanOptions());
    // Whole calls are compared here, values included. The extended scan is set before the curves,
    // whereas programScanner sets it after them.
    EXPECT_THAT(p.fake.calls(), ElementsAre("choose source 0", "choose colors 2", "SetValue resolution 150",
                                            "SetValue tlx 0.000000", "SetValue tly 0.000000",
                                            "SetValue brx 216.000000", "SetValue bry 297.000000",
                                            "setExtendedScan 0", "write redGamma", "write greenGamma",
                                            "write blueGamma"));
    for (const auto* table : {&p.fake.redGamma, &p.fake.greenGamma, &p.fake.blueGamma}) {
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(table->table[std::size_t(i)], i) << table->name << " " << i;
    }
    // The fake would report 7 lines, but with the extended scan off the preview counts none.
    EXPECT_EQ(p.f.model.previewBackgroundLines(), 0);

    // A duplex feeder with the extended scan: the feeder's duplex source and
    // the preview's line counts.
    ModelFixture::pick(*p.f.panel().sourceButton, "ADF Duplex");
    p.fake.clearCalls();
    ASSERT_TRUE(p.f.model.setScanOptions());
    // Both calls() checks and the Contains below read the record of this one run, as none of them
    // clears it.
    EXPECT_THAT(p.calls("choose source"), ElementsAre("choose source 2"));
    EXPECT_THAT(p.calls("setExtendedScan"), ElementsAre("setExtendedScan 1"));
    EXPECT_THAT(p.fake.calls(), Contains("extendedScanWithBackgroundLines"));
    // The counts come from the fake's answers: 7 background lines, 5 lines before the page as the
    // top overscan and 3 after it as the bottom.
    EXPECT_EQ(p.f.model.previewBackgroundLines(), 7);
    EXPECT_EQ(p.f.model.previewOverscanTop(), 5);
    EXPECT_EQ(p.f.model.previewOverscanBottom(), 3);
}
