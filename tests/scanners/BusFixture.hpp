// A test on the simulated bus: scanners plugged for one test and unplugged
// after it, the packet log cleared before it, and the USB time-out and the
// driver's limit on it put back.
// SCSI scanners cannot come back once unplugged (SimulatedBus.hpp): they are
// plugged once per process, each profile on the next free node, and kept.

#ifndef ONDREL_TESTS_SCANNERS_BUS_FIXTURE_HPP
#define ONDREL_TESTS_SCANNERS_BUS_FIXTURE_HPP

#include "sim/SimulatedBus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class BusTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    scannersim::UsbScanner& plugUsb(int port, const scannersim::DeviceProfile& profile =
                                                  scannersim::familyProfile(scannersim::Framing::Avision));
    // The second USB device of `scanner`, the rear side routed through it
    // (SimulatedBus::plugSecondUsb).
    scannersim::UsbScanner& plugSecondUsb(scannersim::UsbScanner& scanner, int port);
    void unplug(scannersim::UsbScanner& scanner);
    // The process's SCSI scanner of this profile (by its INQUIRY strings),
    // plugged on first use.
    static scannersim::ScsiScanner& keptScsi(const scannersim::DeviceProfile& profile);
    // Unplugs the kept SCSI scanners, for a test that needs its own scanner
    // to be the only one found; later uses plug them again.
    static void unplugKeptScsi();
    // Enumerates the bus and opens the scanner: its device number (the test
    // fails when the open does). The log starts afresh after the open.
    int openUsb(const scannersim::UsbScanner& scanner);
    // Closes what openUsb() opened, in reverse order.
    void closeAll();

    std::vector<std::string> log() const { return bus.log().lines(); }
    std::vector<std::string> logOf(const std::string& prefix) const { return bus.log().linesStartingWith(prefix); }

    scannersim::SimulatedBus& bus = scannersim::SimulatedBus::shared();

private:
    std::vector<scannersim::UsbScanner*> usb;
    std::vector<int> opened;
};

#endif
