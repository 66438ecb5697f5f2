// What the comparisons on the simulated bus share: this program run under
// umockdev's preload library, through which it sees the bus, and the peer's
// plain libusb handle on one of the bus's scanners.

#ifndef ONDREL_BENCH_SUPPORT_SIMULATED_BUS_PEER_HPP
#define ONDREL_BENCH_SUPPORT_SIMULATED_BUS_PEER_HPP

#include <libusb.h>

// Starts this program again with umockdev's preload library (`library`)
// when it runs without it; returns only when it runs with it (true) or when
// starting again failed (false, said on standard error).
bool runUnderUmockdev(char** argv, const char* library);

// The peer's handle, interface 0 claimed, on the scanner at `port` of the
// simulated bus, in its own libusb context; null (said on standard error)
// when libusb cannot open it. closePeer() releases both.
libusb_device_handle* openPeer(libusb_context*& context, int port);
void closePeer(libusb_context* context, libusb_device_handle* handle);

#endif
