// The comparisons on the simulated bus: umockdev's preload and the peer's
// libusb handle.

#include "support/SimulatedBusPeer.hpp"

#include "sim/UsbScanner.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool runUnderUmockdev(char** argv, const char* library)
{
    // The new process image inherits the environment, so this test ends the restart cycle:
    // `library` must contain "umockdev" in its path, or each start would exec again.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "umockdev"))
        return true;
    setenv("LD_PRELOAD", library, 1);
    execv("/proc/self/exe", argv);
    std::perror("cannot start again with umockdev's preload");
    return false;
}

libusb_device_handle* openPeer(libusb_context*& context, int port)
{
    context = nullptr;
    if (libusb_init(&context) != 0) {
        std::fprintf(stderr, "libusb cannot start\n");
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count && !handle; ++i) {
        // The && chain claims interface 0 only on a device that opened; a failed claim closes the
        // handle and nulls it, so the search goes on.
        if (libusb_get_bus_number(list[i]) == scannersim::UsbScanner::kBus && libusb_get_port_number(list[i]) == port &&
            libusb_open(list[i], &handle) == 0 && libusb_claim_interface(handle, 0) != 0) {
            libusb_close(handle);
            handle = nullptr;
        }
    }
    // Unreferencing every listed device is fine here, because an open handle keeps its own
    // reference. After a failed listing the count is negative, the loop is skipped and `list` is
    // still null.
    libusb_free_device_list(list, 1);
    if (!handle) {
        std::fprintf(stderr, "libusb cannot open the simulated scanner on port %d\n", port);
        libusb_exit(context);
        context = nullptr;
    }
    return handle;
}

// The handle must be closed before its context exits. Null arguments are skipped, so the results
// of a failed openPeer() can be passed.
void closePeer(libusb_context* context, libusb_device_handle* handle)
{
    if (handle) {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
    if (context)
        libusb_exit(context);
}
