// The simulated bus: umockdev's test bed with our scanners on it.
//
// The test bed makes a private /sys and /dev for this process and its
// children (through UMOCKDEV_DIR; a process sees them when umockdev's preload
// library is loaded into it). USB scanners sit on bus 0x1a (26) at
// /dev/bus/usb/026/<port + 1>; SCSI scanners are /dev/sg<index> at
// host:channel:target:lun 0:0:<3 + index % 250>:0. Their device nodes answer
// the usbdevfs and SCSI generic ioctls, and the generic driver's reads and
// writes, from the scanner model on the test bed's worker thread, so libusb,
// SG_IO and the driver's asynchronous tasks run unchanged against them.
//
// A process keeps one bus: libusb follows the devices of the test bed it saw
// first. Plugging and unplugging send the hotplug events a real bus would.
// A scanner pulled out while a client holds its node open (unplug(), or its
// model leaving the bus by itself: the unplug fault, ScanEngine.hpp) leaves
// the node failing every request as the kernel fails them for a device that
// is gone (usbdevfs and SCSI generic alike: ENODEV; USB requests in flight
// end with -ESHUTDOWN, which libusb reports as no device). unplug() also
// takes the node off the bus: no client opens it again, and those that have
// it open keep the gone node until they close it.
// Threads: everything here locks the bus's lock, which the handlers hold while
// they answer; tests may shape devices while a transfer is under way.

#ifndef ONDREL_TESTS_SCANNERS_SIM_SIMULATED_BUS_HPP
#define ONDREL_TESTS_SCANNERS_SIM_SIMULATED_BUS_HPP

#include "DeviceProfiles.hpp"
#include "PacketLog.hpp"
#include "ScsiTarget.hpp"
#include "UsbScanner.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scannersim {

// A SCSI scanner behind a SCSI generic node.
class ScsiScanner
{
public:
    ScsiScanner(DeviceProfile profile, int index, std::recursive_mutex& lock);

    const DeviceProfile& profile() const { return identity; }
    ScsiTarget& target() { return commands; }
    int index() const { return number; }
    // The driver's name for it: its host, channel, target and lun bytes in
    // hex between angle brackets ("<00000300>").
    std::string name() const;
    std::string node() const;
    // The next `count` SG_IO requests are never answered, as by a device that
    // went silent: only the client's giving up (an interrupted call, or its
    // node closed) ends them. Lock held by the caller or taken here.
    void silence(int count);
    // Takes one of the silenced requests, if any are due (the bus side).
    bool takeSilence();

private:
    const DeviceProfile identity;
    const int number;
    ScsiTarget commands;
    std::recursive_mutex& lock;
    int silenced = 0;
};

class SimulatedBus
{
public:
    // The process's bus, made on first use and kept until the process ends.
    static SimulatedBus& shared();

    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Plugs a USB scanner into `port` (1 to 15); throws when the port is taken
    // or the test bed refuses the device.
    UsbScanner& plugUsb(const DeviceProfile& profile, int port);
    // Plugs the second USB device of `scanner` (DeviceProfile::secondProduct)
    // into `port`, and routes what the scanner sends through it (the rear
    // side, ScanEngine::sendRearThrough) to its bulk IN pipe while it is on
    // the bus.
    UsbScanner& plugSecondUsb(UsbScanner& scanner, int port);
    ScsiScanner& plugScsi(const DeviceProfile& profile, int index);
    // Takes the device off the bus, as pulling its cable does; the reference
    // dies with it. A client that holds its node open finds the device gone
    // until it closes the node. A SCSI generic node cannot be plugged again
    // under its name in this process: umockdev keeps the terminal that
    // emulates it.
    void unplug(const UsbScanner& scanner);
    void unplug(const ScsiScanner& scanner);

    PacketLog& log() { return packets; }
    std::recursive_mutex& lock() { return guard; }

    struct Node;  // a device node and its handler

private:
    SimulatedBus();
    void attach(Node& node);
    void remove(const std::string& syspath);

    std::recursive_mutex guard;
    PacketLog packets;
    struct TestBed;
    std::unique_ptr<TestBed> bed;
    std::map<std::string, std::unique_ptr<Node>> nodes;  // by sysfs path
    std::vector<std::unique_ptr<Node>> departed;         // unplugged, still open in a client
};

}  // namespace scannersim

#endif
