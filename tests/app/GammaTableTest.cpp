// Tone curves: the worked rows of the panel's reset values, the identity,
// the extremes of gamma and brightness, scanner tables of their own size,
// and the inputs that have no curve (equal points, tables under two entries).

#include "app/scanner/GammaTable.hpp"

#include "backend/ScannerOption.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A scanner's table option that counts what is sent to the device.
class RecordingTable : public TableOption
{
public:
    RecordingTable(int length, int maximum) : entries(std::size_t(length > 0 ? length : 0), -1), maximum(maximum) {}
    int getLength() override { return int(entries.size()); }
    int getMin() override { return 0; }
    int getMax() override { return maximum; }
    int* getTable() override { return entries.empty() ? nullptr : entries.data(); }
    bool write() override
    {
        ++writes;
        return true;
    }

    std::vector<int> entries;
    int maximum;
    int writes = 0;
};

std::vector<int> entriesAt(const GammaTable& table, const std::vector<int>& levels)
{
    std::vector<int> values;
    for (int level : levels)
        values.push_back(table.getTable()[level]);
    return values;
}

const std::vector<int> kLevels{0, 25, 26, 64, 128, 192, 215, 216, 255};

}  // namespace

TEST(GammaTable, ThePanelsResetValuesGiveTheWorkedRows)
{
    // The panel hands its single-precision values to the tables.
    GammaTable table(256, 0, double(10 / 100.0f), double(2.2f), 25, 216);
    EXPECT_EQ(entriesAt(table, kLevels), (std::vector<int>{0, 0, 18, 118, 193, 242, 254, 255, 255}));
    table.setGammaComp(2.2);
    EXPECT_EQ(entriesAt(table, kLevels), (std::vector<int>{0, 0, 0, 47, 138, 227, 254, 255, 255}));

    // The setters reach the same curve from the identity.
    GammaTable built(256);
    built.setContrast(double(10 / 100.0f));
    built.setGamma(double(2.2f));
    built.setBlackPoint(25);
    built.setWhitePoint(216);
    EXPECT_EQ(entriesAt(built, kLevels), (std::vector<int>{0, 0, 18, 118, 193, 242, 254, 255, 255}));
}

TEST(GammaTable, ExtremesOfTheParameters)
{
    struct Case {
        const char* why;
        void (*set)(GammaTable& t);
        int (*expected)(int level);
    } const cases[] = {
        {"a new table is the identity", [](GammaTable&) {}, [](int i) { return i; }},
        {"inverted identity", [](GammaTable& t) { t.setInvert(true); }, [](int i) { return 255 - i; }},
        {"brightness 1 is full scale everywhere", [](GammaTable& t) { t.setBrightness(1); }, [](int) { return 255; }},
        {"brightness -1 is black everywhere", [](GammaTable& t) { t.setBrightness(-1); }, [](int) { return 0; }},
        {"contrast -1 is mid-grey everywhere", [](GammaTable& t) { t.setContrast(-1); }, [](int) { return 127; }},
        {"gamma 0 keeps only the white point", [](GammaTable& t) { t.setGamma(0); },
         [](int i) { return i < 255 ? 0 : 255; }},
        {"equal black and white points step at their level",
         [](GammaTable& t) {
             t.setBlackPoint(100);
             t.setWhitePoint(100);
         },
         [](int i) { return i < 100 ? 0 : 255; }},
        {"equal points with a gamma still step",
         [](GammaTable& t) {
             t.setWhitePoint(0);
             t.setGamma(2.2);
         },
         [](int) { return 255; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GammaTable table(256);
        c.set(table);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(table.getTable()[i], c.expected(i)) << "entry " << i;
    }
}

TEST(GammaTable, AScannerTableGetsACurveOfItsOwnSizeWrittenOnce)
{
    GammaTable table(256);
    RecordingTable identity(1024, 4095);
    table.createIdentityWithTable(&identity);
    EXPECT_EQ(identity.writes, 1);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(identity.entries[std::size_t(i)], int(double(i) / 1023 * 4095)) << i;

    // The current curve scaled to the option: the 256-entry table's levels
    // fall on the option's entries 4 × level (up to rounding of the steps).
    table.setBlackPoint(25);
    table.setWhitePoint(216);
    table.setGamma(2.2);
    RecordingTable curve(1024, 4095);
    table.createCurrentWithTable(&curve);
    EXPECT_EQ(curve.writes, 1);
    EXPECT_EQ(curve.entries.front(), 0);
    EXPECT_EQ(curve.entries.back(), 4095);
    for (int i = 1; i < 1024; ++i)
        ASSERT_LE(curve.entries[std::size_t(i - 1)], curve.entries[std::size_t(i)]) << "the curve rises at " << i;
    EXPECT_EQ(curve.entries[100], 0) << "below the black point";
    EXPECT_EQ(curve.entries[900], 4095) << "above the white point";
    EXPECT_NEAR(curve.entries[512] / 4095.0, table.getTable()[128] / 255.0, 0.01);

    // The own table stays as it was.
    EXPECT_EQ(table.getTable()[255], 255);
}

TEST(GammaTable, ScannerTablesUnderTwoEntriesAreNotWritten)
{
    GammaTable table(256);
    for (int length : {1, 0}) {
        SCOPED_TRACE(length);
        RecordingTable tiny(length, 255);
        table.createCurrentWithTable(&tiny);
        table.createIdentityWithTable(&tiny);
        EXPECT_EQ(tiny.writes, 0);
        if (length == 1) {
            EXPECT_EQ(tiny.entries[0], -1);
        }
    }
    table.createCurrentWithTable(nullptr);  // no option: nothing
    GammaTable one(1);
    EXPECT_EQ(one.getLength(), 1);
    EXPECT_EQ(one.getTable()[0], 0);
}
