// A message bus of the test's own, and a stand-in for logind on it.

#ifndef ONDREL_TESTS_SUPPORT_PRIVATE_BUS_HPP
#define ONDREL_TESTS_SUPPORT_PRIVATE_BUS_HPP

#include <string>
#include <sys/types.h>

struct sd_bus;

namespace testsupport {

// A dbus-daemon with the session configuration, stopped on destruction.
// Throws std::runtime_error when it cannot be started.
class PrivateBus
{
public:
    // `runAs` goes before the daemon's command line: a setpriv that makes it
    // another user's bus.
    explicit PrivateBus(const std::string& runAs = "");
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The address clients connect to ("unix:path=...").
    const std::string& address() const { return busAddress; }

private:
    std::string busAddress;
    pid_t pid = -1;
};

// Owns the name "org.freedesktop.login1" on a bus and sends logind's signals.
class LogindStandIn
{
public:
    // Throws std::runtime_error when the bus or the name cannot be had.
    explicit LogindStandIn(const std::string& address);
    ~LogindStandIn();
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    // PrepareForSleep(true) before sleeping, (false) after waking.
    void prepareForSleep(bool sleeping);

private:
    sd_bus* bus = nullptr;
};

}  // namespace testsupport

#endif
