// The workspace's sleep and wake notifications from logind's PrepareForSleep
// signal, heard through the system bus connection of platform/dbus.

#include "platform/workspace/Workspace.hpp"

#include "platform/dbus/Sleep.hpp"
#include "platform/foundation/Contract.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/foundation/Verbosity.hpp"


namespace platform {

// Declared in this order so the subscription ends before its connection.
struct Workspace::Connection {
    std::unique_ptr<DBusConnection> bus;
    std::unique_ptr<DBusSignalSubscription> prepareForSleep;
};

Workspace& Workspace::shared()
{
    // Never destroyed: run-loop sources may still name it while the process exits.
    static Workspace* const workspace = new Workspace();
    return *workspace;
}

Workspace::~Workspace() = default;

bool Workspace::startWatchingSleep()
{
    require(isMainThread(), "the sleep watch runs on the main thread");
    if (connection)
        return true;
    auto watch = std::make_unique<Connection>();
    std::string error;
    watch->bus = DBusConnection::open(DBusConnection::Bus::System, &error);
    if (watch->bus)
        watch->prepareForSleep = subscribePrepareForSleep(
            *watch->bus,
            [this](bool sleeping) {
                center.post(sleeping ? kWorkspaceWillSleepNotification : kWorkspaceDidWakeNotification, this);
            },
            &error);
    if (!watch->prepareForSleep) {
        developerNote("cannot watch for sleep: " + error);
        return false;
    }
    connection = std::move(watch);
    return true;
}

void Workspace::stopWatchingSleep()
{
    connection.reset();
}

}  // namespace platform
