// The back-end interface's default answers.

#include "backend/AbsentScannerManager.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Checks what a scanner back end answers when it overrides none of the optional capabilities, and
// in which order an option notifies its two callbacks. Each table row pairs a call with the number
// it should give, so one loop can compare pointers, bools and result codes alike. The rows share
// one manager and run in table order. The option test stands apart and records notifications by
// appending words to a string.
struct DefaultAnswer {
    const char* method;
    std::function<int(ScannerManager&)> ask;  // the answer as a number (a pointer: 1 when set)
    int expected;
};

// A setter has no answer of its own, so its row calls it and then returns the matching query:
// setColorDropout(2) passes when haveColorDropout() still gives 0.
const DefaultAnswer kDefaults[] = {
    {"getInfo", [](ScannerManager& m) { return int(m.getInfo() != nullptr); }, 0},
    {"hasUI", [](ScannerManager& m) { return int(m.hasUI()); }, 0},
    {"mustUseUI", [](ScannerManager& m) { return int(m.mustUseUI()); }, 0},
    {"calibrate", [](ScannerManager& m) { return m.calibrate(); }, ScanResultError},
    {"needsCalibration", [](ScannerManager& m) { return int(m.needsCalibration()); }, 0},
    {"isCalibrated", [](ScannerManager& m) { return int(m.isCalibrated()); }, 1},
    {"sideAlignedADF", [](ScannerManager& m) { return int(m.sideAlignedADF()); }, 0},
    {"haveExtendedScan", [](ScannerManager& m) { return int(m.haveExtendedScan()); }, 0},
    {"setExtendedScan: changes nothing", [](ScannerManager& m) { m.setExtendedScan(true); return int(m.haveExtendedScan()); }, 0},
    {"haveUltrasonic", [](ScannerManager& m) { return int(m.haveUltrasonic()); }, 0},
    {"setUltrasonic: changes nothing", [](ScannerManager& m) { m.setUltrasonic(true); return int(m.haveUltrasonic()); }, 0},
    {"haveHWdeskew", [](ScannerManager& m) { return int(m.haveHWdeskew()); }, 0},
    {"setHWdeskew: changes nothing", [](ScannerManager& m) { m.setHWdeskew(true); return int(m.haveHWdeskew()); }, 0},
    {"haveColorDropout", [](ScannerManager& m) { return int(m.haveColorDropout()); }, 0},
    {"setColorDropout: changes nothing", [](ScannerManager& m) { m.setColorDropout(2); return int(m.haveColorDropout()); }, 0},
    {"haveProfileList", [](ScannerManager& m) { return int(m.haveProfileList()); }, 0},
    {"setProfileList: changes nothing", [](ScannerManager& m) { m.setProfileList("A\0B\0"); return int(m.haveProfileList()); }, 0},
};

}  // namespace

TEST(ScannerManager, ABackEndThatOverridesNoCapabilityKeepsTheDefaults)
{
    AbsentScannerManager manager;
    for (const DefaultAnswer& row : kDefaults) {
        // A failed comparison prints the same expressions for each row; the trace adds which call
        // it was.
        SCOPED_TRACE(row.method);
        EXPECT_EQ(row.ask(manager), row.expected);
    }
}

TEST(ScannerOption, CallBackTellsTheTargetThenTheListener)
{
    // The overrides are stubs; the assertions below look just at the callbacks and state the
    // option inherits.
    struct Option : IntOption {
        int GetMin() override { return 0; }
        int GetMax() override { return 0; }
        int GetQuant() override { return 0; }
        int GetVal() override { return 0; }
        int GetDefault() override { return 0; }
        void SetValue(int) override {}
        void SetValueToDefault() override {}
    } option;
    std::string heard;
    option.callBack();  // nobody registered: nothing happens
    option.registerCallbackSelector([&](ScannerOption&) { heard += "target "; });
    option.registerListenerCallbackSelector([&](ScannerOption&) { heard += "listener "; });
    option.callBack();
    option.listenerCallBack();
    // callBack() adds "target listener " and listenerCallBack() adds one more "listener ", so the
    // target is not told a second time.
    EXPECT_EQ(heard, "target listener listener ");
    EXPECT_TRUE(option.isActive());
    EXPECT_TRUE(option.first_read);
}
