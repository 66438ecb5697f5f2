// A private dbus-daemon for tests, and logind's sleep signal sent on it.

#include "PrivateBus.hpp"

#include "TestSupport.hpp"

#include <systemd/sd-bus.h>

#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace testsupport {

// Standard error is left out of the captured text, so a warning cannot push the address off line
// one or the pid off line two.
PrivateBus::PrivateBus(const std::string& runAs)
{
    // The daemon forks into the background after printing its address and pid.
    const CommandResult started =
        run((runAs.empty() ? "" : runAs + " ") + "dbus-daemon --session --fork --print-address=1 --print-pid=1");
    std::istringstream lines(started.output);
    std::string pidText;
    if (started.status != 0 || !std::getline(lines, busAddress) || !std::getline(lines, pidText))
        throw std::runtime_error("dbus-daemon did not start: " + started.output);
    pid = pid_t(std::stol(pidText));
}

PrivateBus::~PrivateBus()
{
    // The guard matters because kill() with 0 or -1 signals a whole group of processes instead of
    // the daemon.
    if (pid > 0)
        kill(pid, SIGTERM);
}

namespace {

// sd-bus calls answer a negative errno on failure, so -2 is reported as strerror(2).
void check(int result, const char* what)
{
    if (result < 0)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(-result));
}

}  // namespace

LogindStandIn::LogindStandIn(const std::string& address)
{
    check(sd_bus_new(&bus), "sd_bus_new");
    check(sd_bus_set_address(bus, address.c_str()), "sd_bus_set_address");
    // Set before the start, so that the connection says Hello to the daemon and gets the unique
    // name that requesting a name needs.
    check(sd_bus_set_bus_client(bus, 1), "sd_bus_set_bus_client");
    check(sd_bus_start(bus), "sd_bus_start");
    check(sd_bus_request_name(bus, "org.freedesktop.login1", 0), "sd_bus_request_name");
}

LogindStandIn::~LogindStandIn()
{
    sd_bus_flush_close_unref(bus);
}

void LogindStandIn::prepareForSleep(bool sleeping)
{
    // The "b" type reads an int from the variable arguments.
    check(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                             int(sleeping)),
          "sd_bus_emit_signal");
    // No event loop runs here, so the flush pushes the queued signal out before returning.
    check(sd_bus_flush(bus), "sd_bus_flush");
}

}  // namespace testsupport
