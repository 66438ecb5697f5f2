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

#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The peer's handle on the scanner at `port` of the simulated bus.
libusb_device_handle* openPeer(libusb_context* context, int port)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count && !handle; ++i) {
        if (libusb_get_bus_number(list[i]) == scannersim::UsbScanner::kBus && libusb_get_port_number(list[i]) == port &&
            libusb_open(list[i], &handle) == 0 && libusb_claim_interface(handle, 0) != 0) {
            libusb_close(handle);
            handle = nullptr;
        }
    }
    libusb_free_device_list(list, 1);
    return handle;
}

bool underPreload()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev");
}

}  // namespace

int main(int argc, char** argv)
{
    if (!underPreload()) {
        setenv("LD_PRELOAD", ONDREL_UMOCKDEV_PRELOAD, 1);
        execv("/proc/self/exe", argv);
        std::perror("bench_usb: cannot start again with umockdev's preload");
        return 1;
    }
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
    libusb_device_handle* peer = libusb_init(&peerContext) == 0 ? openPeer(peerContext, 2) : nullptr;
    if (!peer) {
        std::fprintf(stderr, "bench_usb: libusb cannot open the simulated scanner\n");
        return 1;
    }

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

    libusb_release_interface(peer, 0);
    libusb_close(peer);
    libusb_exit(peerContext);
    velt_usb_close(device);
    return 0;
}
