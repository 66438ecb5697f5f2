// The workspace: what the desktop tells applications about the computer.
// Here, that it is about to sleep and that it woke up.
//
// Linux: logind announces both with its PrepareForSleep signal on the system
// bus (true before sleeping, false after waking). The watch connects to the
// system bus (the address in DBUS_SYSTEM_BUS_ADDRESS when set, as for every
// sd-bus client) through platform/dbus, which serves it on the main run loop,
// and listens for that signal from "org.freedesktop.login1" only (dbus/Sleep).
// Each signal posts kWorkspaceWillSleepNotification or
// kWorkspaceDidWakeNotification on the workspace's notification centre, on
// the main thread. No inhibitor is taken: as on the platform, the
// notification tells, it does not delay the sleep.
//
// Threads: main thread only. Failure: no bus or no match gives false from
// startWatchingSleep, with one line on standard error; the application then
// simply hears of no sleep.

#ifndef ONDREL_PLATFORM_WORKSPACE_WORKSPACE_HPP
#define ONDREL_PLATFORM_WORKSPACE_WORKSPACE_HPP

#include "platform/foundation/NotificationCenter.hpp"

#include <memory>

namespace platform {

inline constexpr const char* kWorkspaceWillSleepNotification = "workspace-will-sleep";
inline constexpr const char* kWorkspaceDidWakeNotification = "workspace-did-wake";

class Workspace
{
public:
    static Workspace& shared();

    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Where the sleep and wake notifications are posted (object: this workspace).
    NotificationCenter& notificationCenter() { return center; }

    // Starts listening for logind's sleep signal; true when listening (also
    // when it already was). Main thread.
    bool startWatchingSleep();
    // Stops listening and closes the connection; harmless when not listening.
    void stopWatchingSleep();
    bool isWatchingSleep() const { return connection != nullptr; }

private:
    Workspace() = default;
    struct Connection;

    NotificationCenter center;
    std::unique_ptr<Connection> connection;
};

}  // namespace platform

#endif
