// Bulk reads through the USB access layer (velt_usb_read_bulk) against
// libusb_bulk_transfer itself, on the same bytes of the simulated bus.
//
// Two scanners of the test's scanner model sit on umockdev's simulated bus,
// one per side. Each iteration queues 4 MiB on the side's scanner, in the 64
// KiB answers the driver reads, and reads them back in 64 KiB reads: ours
// through the access layer (device opened with velt_usb_open), the peer with
// libusb_bulk_transfer on its own libusb context and handle. Both pay the
// same round trips through the simulated bus, so the ratio shows what the
// layer adds. The program starts itself again with umockdev's preload
// library when it runs without it.

#include "scanners/usb/VeltUsb.hpp"
#include "sim/SimulatedBus.hpp"

#include "support/PeerBench.hpp"
#include "support/SimulatedBusPeer.hpp"

#include <cstdio>
#include <string>

namespace {

constexpr std::size_t kChunk = 64 << 10;
constexpr int kChunks = 64;  // 4 MiB an iteration
constexpr unsigned kPeerTimeoutMs = 30000;

scannersim::Bytes chunkBytes()
{
    scannersim::Bytes bytes(kChunk);
    uint32_t seed = 7;
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(nextNoise(seed) >> 24);
    return bytes;
}

void queueChunks(scannersim::UsbScanner& scanner, const scannersim::Bytes& chunk)
{
    for (int i = 0; i < kChunks; ++i)
        scanner.send(scannersim::kBulkIn, chunk);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!runUnderUmockdev(argv, ONDREL_UMOCKDEV_PRELOAD))
        return 1;
    initBenchmarks(argc, argv);
    scannersim::SimulatedBus& bus = scannersim::SimulatedBus::shared();
    const scannersim::DeviceProfile profile = scannersim::familyProfile(scannersim::Framing::Avision);
    scannersim::UsbScanner& ourScanner = bus.plugUsb(profile, 1);
    scannersim::UsbScanner& peerScanner = bus.plugUsb(profile, 2);

    velt_usb_init();
    int device = -1;
    if (velt_usb_open(ourScanner.name().c_str(), &device) != SANE_STATUS_GOOD) {
        std::fprintf(stderr, "bench_usb: cannot open the simulated scanner\n");
        return 1;
    }
    libusb_context* peerContext = nullptr;
    libusb_device_handle* peer = openPeer(peerContext, 2);
    if (!peer)
        return 1;

    const scannersim::Bytes chunk = chunkBytes();
    std::vector<std::uint8_t> buffer(kChunk);
    benchInProcess("ours/velt_usb_read_bulk", [&] {
        queueChunks(ourScanner, chunk);
        for (int i = 0; i < kChunks; ++i) {
            std::size_t count = kChunk;
            if (velt_usb_read_bulk(device, buffer.data(), &count) != SANE_STATUS_GOOD || count != kChunk)
                return false;
        }
        return true;
    });
    benchInProcess("peer/libusb_bulk_transfer", [&] {
        queueChunks(peerScanner, chunk);
        for (int i = 0; i < kChunks; ++i) {
            int count = 0;
            if (libusb_bulk_transfer(peer, scannersim::kBulkIn, buffer.data(), static_cast<int>(kChunk), &count,
                                     kPeerTimeoutMs) != 0 ||
                count != static_cast<int>(kChunk))
                return false;
        }
        return true;
    });

    Collector collector;
    runBenchmarks(collector);
    printInProcessComparison(collector, "USB bulk reads, 4 MiB in 64 KiB reads on the simulated bus",
                             "ours/velt_usb_read_bulk", "peer/libusb_bulk_transfer");

    closePeer(peerContext, peer);
    velt_usb_close(device);
    return 0;
}
