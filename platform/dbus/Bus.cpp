// A D-Bus connection driven by the main run loop: sd_bus_process() until it
// has nothing more, then the sources armed for sd_bus_get_events() and
// sd_bus_get_timeout().

#include "platform/dbus/Bus.hpp"

#include "platform/foundation/Contract.hpp"
#include "platform/foundation/Thread.hpp"

#include <cstring>

namespace platform {

std::string dbusErrorText(const char* what, int status)
{
    return std::string(what) + ": " + std::strerror(status < 0 ? -status : status);
}

std::unique_ptr<DBusConnection> DBusConnection::open(Bus bus, std::string* error)
{
    require(isMainThread(), "a D-Bus connection is opened on the main thread");
    sd_bus* connection = nullptr;
    const int status = bus == Bus::Session ? sd_bus_open_user(&connection) : sd_bus_open_system(&connection);
    if (status < 0) {
        if (error)
            *error = dbusErrorText(bus == Bus::Session ? "session bus" : "system bus", status);
        return nullptr;
    }
    return std::unique_ptr<DBusConnection>(new DBusConnection(connection));
}

DBusConnection::DBusConnection(sd_bus* connection) : connection(connection)
{
    const int fd = sd_bus_get_fd(connection);
    reading = FdSource::create(fd, FdSource::Readable, [this](FdSource&, short) { serve(); });
    writing = FdSource::create(fd, FdSource::Writable, [this](FdSource&, short) { serve(); });
    RunLoop::main().addSource(reading, kCommonRunLoopModes);
    sd_bus_add_filter(connection, &readAheadFilter, &DBusConnection::holdWhileReadingAhead, this);
    rearm();
}

DBusConnection::~DBusConnection()
{
    sd_bus_slot_unref(readAheadFilter);
    reading->invalidate();
    writing->invalidate();
    if (timeout)
        timeout->invalidate();
    sd_bus_flush_close_unref(connection);
}

void DBusConnection::serve()
{
    serving = true;
    int status;
    do {
        status = sd_bus_process(connection, nullptr);
    } while (status > 0);
    serving = false;
    // Whatever was read ahead has been handled now.
    readAheadKept = 0;
    rearm();
}

bool DBusConnection::readAhead(const std::function<bool(sd_bus_message*)>& watch)
{
    if (serving || readingAhead)
        return false;
    readingAhead = true;
    readAheadWatch = &watch;
    readAheadSeen = false;
    // sd-bus hands out what a read ahead put back before it reads the socket
    // again, one message at a time. Reading those and a bounded number of new
    // ones (a flood of calls would never let the read end) leaves nothing
    // queued behind what is put back, so the order holds.
    constexpr std::size_t kNewMessagesAtMost = 256;
    const std::size_t limit = readAheadKept + kNewMessagesAtMost;
    for (std::size_t read = 0; read < limit && sd_bus_process(connection, nullptr) > 0; ++read) {
    }
    readingAhead = false;
    readAheadWatch = nullptr;
    readAheadKept = 0;
    for (sd_bus_message* message : readAheadMessages) {
        if (sd_bus_enqueue_for_read(connection, message) >= 0)
            ++readAheadKept;
        sd_bus_message_unref(message);
    }
    readAheadMessages.clear();
    // The messages put back are due at once.
    rearm();
    return readAheadSeen;
}

int DBusConnection::holdWhileReadingAhead(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto* connection = static_cast<DBusConnection*>(self);
    if (!connection->readingAhead)
        return 0;
    // What only describes the object or the peer is answered at once, by
    // sd-bus itself: a client such as gdbus asks for the object's description
    // before it calls a method, and would wait for it.
    if (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Introspectable", "Introspect") > 0 ||
        sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Peer", nullptr) > 0)
        return 0;
    connection->readAheadMessages.push_back(sd_bus_message_ref(message));
    callReporting([&] { connection->readAheadSeen |= (*connection->readAheadWatch)(message); }, "dbus: read ahead");
    // Kept: the object's handlers see it once the loop serves the bus again.
    return 1;
}

void DBusConnection::flush()
{
    sd_bus_flush(connection);
}

void DBusConnection::rearm()
{
    const int events = sd_bus_get_events(connection);
    const bool wantsWriting = events > 0 && (events & POLLOUT);
    if (wantsWriting != writingWatched) {
        if (wantsWriting)
            RunLoop::main().addSource(writing, kCommonRunLoopModes);
        else
            RunLoop::main().removeSource(writing, kCommonRunLoopModes);
        writingWatched = wantsWriting;
    }

    if (timeout)
        timeout->invalidate();
    timeout.reset();
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(connection, &usec) >= 0 && usec != UINT64_MAX) {
        // sd-bus answers an absolute CLOCK_MONOTONIC time, the clock the loop runs on.
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t nowUsec = std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        const auto wait = std::chrono::microseconds(std::max<std::int64_t>(0, std::int64_t(usec) - nowUsec));
        timeout = Timer::create(wait, false, [this](Timer&) { serve(); });
        RunLoop::main().addTimer(timeout, kCommonRunLoopModes);
    }
}

std::unique_ptr<DBusSignalSubscription> DBusConnection::subscribe(const std::string& sender, const std::string& path,
                                                                  const std::string& interface,
                                                                  const std::string& member, SignalHandler handler,
                                                                  std::string* error)
{
    auto subscription = std::unique_ptr<DBusSignalSubscription>(new DBusSignalSubscription(std::move(handler)));
    const int status = sd_bus_match_signal(connection, &subscription->slot, sender.c_str(), path.c_str(),
                                           interface.c_str(), member.c_str(), &DBusSignalSubscription::deliver,
                                           subscription.get());
    rearm();
    if (status < 0) {
        if (error)
            *error = dbusErrorText(member.c_str(), status);
        return nullptr;
    }
    return subscription;
}

bool DBusConnection::requestName(const std::string& name, std::string* error)
{
    const int status = sd_bus_request_name(connection, name.c_str(), 0);
    rearm();
    if (status < 0 && error)
        *error = dbusErrorText(name.c_str(), status);
    return status >= 0;
}

DBusSignalSubscription::~DBusSignalSubscription()
{
    sd_bus_slot_unref(slot);
}

int DBusSignalSubscription::deliver(sd_bus_message* signal, void* self, sd_bus_error*)
{
    callReporting([&] { static_cast<DBusSignalSubscription*>(self)->handler(signal); }, "dbus: signal");
    return 0;
}

}  // namespace platform
