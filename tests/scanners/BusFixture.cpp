// A test on the simulated bus.

#include "BusFixture.hpp"

#include "scanners/driver/Transport.hpp"
#include "scanners/usb/VeltUsb.hpp"

#include <algorithm>
#include <map>

// Keeps two lists for a test's USB side: the scanners still plugged and the device numbers still
// open. The plug methods and openUsb() fill them; TearDown() closes the numbers before it unplugs
// the scanners. SCSI scanners sit in a process-wide map instead, which TearDown() leaves alone.
void BusTest::SetUp()
{
    bus.log().clear();
}

void BusTest::TearDown()
{
    closeAll();
    for (auto* scanner : usb)
        bus.unplug(*scanner);
    velt_usb_set_timeout(30000);
    max_usb_timeout = 0;
}

scannersim::UsbScanner& BusTest::plugUsb(int port, const scannersim::DeviceProfile& profile)
{
    scannersim::UsbScanner& scanner = bus.plugUsb(profile, port);
    usb.push_back(&scanner);
    return scanner;
}

scannersim::UsbScanner& BusTest::plugSecondUsb(scannersim::UsbScanner& scanner, int port)
{
    scannersim::UsbScanner& second = bus.plugSecondUsb(scanner, port);
    usb.push_back(&second);
    return second;
}

void BusTest::unplug(scannersim::UsbScanner& scanner)
{
    // Dropped from the list so that TearDown() does not unplug it a second time.
    usb.erase(std::remove(usb.begin(), usb.end(), &scanner), usb.end());
    bus.unplug(scanner);
}

int BusTest::openUsb(const scannersim::UsbScanner& scanner)
{
    velt_usb_init();
    int number = -1;
    // A failed expectation does not stop the method: if the number is still negative, it is
    // returned but not recorded for closeAll().
    EXPECT_EQ(velt_usb_open(scanner.name().c_str(), &number), SANE_STATUS_GOOD) << scanner.name();
    if (number >= 0)
        opened.push_back(number);
    bus.log().clear();
    return number;
}

void BusTest::closeAll()
{
    for (auto number = opened.rbegin(); number != opened.rend(); ++number)
        velt_usb_close(*number);
    // Emptied so that the call from TearDown() closes nothing twice after a test has called
    // closeAll() itself.
    opened.clear();
}

namespace {

// The kept SCSI scanners by their INQUIRY strings.
std::map<std::string, scannersim::ScsiScanner*>& keptScsiScanners()
{
    static std::map<std::string, scannersim::ScsiScanner*> kept;
    return kept;
}

}  // namespace

void BusTest::unplugKeptScsi()
{
    auto& kept = keptScsiScanners();
    for (const auto& [strings, scanner] : kept)
        scannersim::SimulatedBus::shared().unplug(*scanner);
    // Entries left here would make keptScsi() hand out unplugged scanners.
    kept.clear();
}

scannersim::ScsiScanner& BusTest::keptScsi(const scannersim::DeviceProfile& profile)
{
    // A node name is never used twice (SimulatedBus.hpp): one plugged again
    // after unplugKeptScsi() gets the next free one.
    static int plugged = 0;
    auto& kept = keptScsiScanners();
    // A new key gets a null pointer, and the reference lets the assignment below fill the map's
    // own entry.
    scannersim::ScsiScanner*& scanner = kept[profile.scsiVendor + "\t" + profile.scsiProduct];
    if (!scanner)
        scanner = &scannersim::SimulatedBus::shared().plugScsi(profile, plugged++);
    return *scanner;
}
