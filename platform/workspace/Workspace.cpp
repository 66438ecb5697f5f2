// The workspace's sleep and wake notifications from logind's PrepareForSleep
// signal, read through sd-bus on the main run loop.

#include "platform/workspace/Workspace.hpp"

#include "platform/foundation/Contract.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

namespace platform {

struct Workspace::Connection {
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    std::shared_ptr<FdSource> source;

    ~Connection()
    {
        if (source)
            source->invalidate();
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
    }
};

namespace {

int prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0)
        return 0;  // a signal of another shape: not ours to read
    auto* workspace = static_cast<Workspace*>(userdata);
    workspace->notificationCenter().post(sleeping ? kWorkspaceWillSleepNotification : kWorkspaceDidWakeNotification,
                                         workspace);
    return 0;
}

}  // namespace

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
    int r = sd_bus_open_system(&watch->bus);
    if (r >= 0)
        r = sd_bus_match_signal(watch->bus, &watch->match, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", prepareForSleep, this);
    if (r < 0) {
        std::fprintf(stderr, "ondrel: system bus: cannot watch for sleep: %s\n", std::strerror(-r));
        return false;
    }
    sd_bus* bus = watch->bus;
    watch->source = FdSource::create(sd_bus_get_fd(bus), FdSource::Readable, [bus](FdSource& source, short revents) {
        // Handle every message read; a broken connection ends the watch.
        int processed;
        while ((processed = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (processed < 0 || (revents & (POLLERR | POLLHUP)))
            source.invalidate();
    });
    RunLoop::main().addSource(watch->source, kCommonRunLoopModes);
    connection = std::move(watch);
    // Messages read while the match was set up wait in sd-bus's queue.
    while (sd_bus_process(connection->bus, nullptr) > 0) {
    }
    return true;
}

void Workspace::stopWatchingSleep()
{
    connection.reset();
}

}  // namespace platform
