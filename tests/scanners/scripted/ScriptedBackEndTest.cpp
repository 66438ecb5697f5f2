// The scripted back-end's own rules, with small scripts: a missing script,
// options over missing or present tables, velt.os, and the USB module's
// answers on the simulated bus.

#include "../BusFixture.hpp"
#include "ScriptedTestSupport.hpp"

#include "scanners/scripted/ScannerManagerVH2.hpp"
#include "sim/ScriptDevice.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

using scriptedtest::PageRecorder;
using scriptedtest::ScriptBundle;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

TEST(ScriptedBackEnd, LivesWithoutADriverScript)
{
    for (const char* script : {"", "this is not Lua", "error('the script gives up')"}) {
        SCOPED_TRACE(script);
        ScriptBundle bundle(script);
        testing::internal::CaptureStderr();
        ScannerManagerVH2 backend(bundle.path());
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    StartsWith("there were errors loading " + bundle.path() + "/Contents/Resources/GL.vxr:\n"));
        backend.initScanner();
        EXPECT_EQ(backend.scanForScanner(), ScanResultError);
        EXPECT_EQ(backend.getMessage(), nullptr);
        EXPECT_STREQ(backend.getDeviceModel(), "");
        PageRecorder recorder;
        EXPECT_EQ(backend.startScan(&recorder, -1, false), ScanResultError);
        EXPECT_EQ(backend.getResolution()->GetVal(), 0);
        backend.closeScanner();
    }
}

// Options whose global table is missing read 0 and ignore writes; present
// ones call the table's methods with the table as self.
TEST(ScriptedBackEnd, ReadsOptionsFromTheScriptsTables)
{
    ScriptBundle bundle(R"(
resolution = { value = 150 }
function resolution:getValue() return self.value end
function resolution:setValue(v) self.value = v end
function resolution:getMax() return 'not a number' end
mode = { titles = { 'Gray', 'Color' }, value = 1 }
function mode:numberChoices() return #self.titles end
function mode:titleOfChoice(i) return self.titles[i + 1] end
function mode:choosen() return self.value end
gamma_table = { t = {} }
function gamma_table:getLength() return 256 end
function gamma_table:getTable() return self.t end
function getInfo()
  local t = gamma_table.t
  return #t .. ' ' .. t[1] .. ' ' .. t[256]
end
)");
    ScannerManagerVH2 backend(bundle.path());
    backend.initScanner();
    EXPECT_EQ(backend.getResolution()->GetVal(), 150);
    int told = 0;
    backend.getResolution()->registerListenerCallbackSelector([&told](ScannerOption&) { ++told; });
    backend.getResolution()->SetValue(300);
    EXPECT_EQ(backend.getResolution()->GetVal(), 300);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(backend.getResolution()->GetMax(), 0);  // not a number
    EXPECT_EQ(backend.getColors()->numberChoices(), 2);
    EXPECT_STREQ(backend.getColors()->titleOfChoice(1), "Color");
    EXPECT_EQ(backend.getColors()->choosen(), 1);

    // No table named "brightness" or "source".
    EXPECT_EQ(backend.getBrightness()->GetVal(), 0.0);
    backend.getBrightness()->SetValue(20);
    EXPECT_EQ(backend.getBrightness()->GetVal(), 0.0);
    EXPECT_EQ(backend.getSource()->numberChoices(), 0);
    EXPECT_STREQ(backend.getSource()->titleOfChoice(0), "");
    EXPECT_EQ(backend.getRedGamma()->getLength(), 0);

    TableOption* gamma = backend.getGamma();
    int* table = gamma->getTable();
    for (int i = 0; i < 256; ++i)
        table[i] = 1000 + i;
    EXPECT_TRUE(gamma->write());
    EXPECT_STREQ(backend.getInfo(), "256 1000 1255");
}

TEST(ScriptedBackEnd, ReportsALuaErrorAsAFailedRequest)
{
    ScriptBundle bundle("function scanForAndOpenScanner() error('no bus') end\n"
                        "function calibrate() error('no lamp') end\n"
                        "function startScan() error('no paper path') end\n"
                        "function readData() return 0 end\n"
                        "resolution = {}\nfunction resolution:getValue() error('no value') end\n");
    ScannerManagerVH2 backend(bundle.path());
    backend.initScanner();
    testing::internal::CaptureStderr();
    EXPECT_EQ(backend.scanForScanner(), ScanResultError);
    EXPECT_EQ(backend.calibrate(), ScanResultError);
    PageRecorder recorder;
    EXPECT_EQ(backend.startScan(&recorder, 1, false), ScanResultError);
    EXPECT_EQ(backend.getResolution()->GetVal(), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    for (const char* message : {"no bus", "no lamp", "no paper path", "no value"})
        EXPECT_THAT(errors, HasSubstr(message));
}

// velt.os: the time since the epoch with its fraction, and a sleep of a
// fraction of a second that lasts at least that long.
TEST(ScriptedBackEnd, GivesTheScriptTimeAndSleep)
{
    ScriptBundle bundle(R"(
function getInfo()
  local before = velt.os.gettime()
  velt.os.sleep(0.15)
  return string.format('%.6f %.6f', before, velt.os.gettime() - before)
end
)");
    ScannerManagerVH2 backend(bundle.path());
    backend.initScanner();
    const double now = double(std::time(nullptr));
    double before = 0, slept = 0;
    ASSERT_EQ(std::sscanf(backend.getInfo(), "%lf %lf", &before, &slept), 2);
    EXPECT_NEAR(before, now, 2.0);
    EXPECT_GE(slept, 0.15);
    EXPECT_LT(slept, 5.0);
}

using ScriptedUsb = BusTest;

// An unknown name opens nothing and answers only a status; a device-to-host
// control transfer answers its status and as many bytes as the string it was
// given (here the first four of the device descriptor).
TEST_F(ScriptedUsb, AnswersOpensAndControlTransfers)
{
    plugUsb(1, scannersim::scriptDeviceProfile(scannersim::ScriptSensor::Plain));
    ScriptBundle bundle(R"(
local usb, status = velt.usb, velt.usb.status
local info = ''
function getInfo() return info end
function scanForAndOpenScanner()
  usb.init()
  local unknown = { usb.open('1a900000') }
  local name
  local found = usb.find_devices(0x1209, 0x5C70, function(n) name = n return 7 end)
  local st, dn = usb.open(name)
  local control = { usb.control_msg(dn, 0x80, 6, 0x0100, 0, '\0\0\0\0') }
  local vp = { usb.get_vendor_product(dn) }
  usb.close(dn)
  local bytes = string.format('%02X%02X%02X%02X', control[2]:byte(1, 4))
  info = string.format('%d %d %s %d %d %d %d %s %d %04X %04X',
    #unknown, unknown[1], name, found, st, #control, control[1], bytes, vp[1], vp[2], vp[3])
  return st == status.good
end
)");
    ScannerManagerVH2 backend(bundle.path());
    backend.initScanner();
    EXPECT_EQ(backend.scanForScanner(), ScanResultOK);
    EXPECT_STREQ(backend.getInfo(), "1 4 1a100000 7 0 2 0 12010002 0 1209 5C70");
}

}  // namespace
