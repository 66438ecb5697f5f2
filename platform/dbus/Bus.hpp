// A D-Bus connection (sd-bus) served by the main run loop.
//
// The bus's one descriptor joins the main loop as fd sources in its common
// modes, and its time-outs as a timer there: there is no thread and no
// second loop, and messages are handled on the main thread while modal
// panels run too. After every pass the sources are armed again for what
// sd-bus waits for (reading always, writing only while output is queued).
//
// sd-bus does not process a bus from inside one of its own handlers, and the
// loop never serves the bus's source again while its handler runs, so a
// method handler must not wait for the bus: it answers at once or keeps the
// call (DBusDeferredReply, Object.hpp) and answers it later from the loop.
//
// The raw sd_bus* is there for building and reading messages with sd-bus's
// own calls; the connection owns it. Ownership and threads: open, use and
// destroy a connection on the main thread; destroying it drops its name,
// objects and matches.

#ifndef ONDREL_PLATFORM_DBUS_BUS_HPP
#define ONDREL_PLATFORM_DBUS_BUS_HPP

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace platform {

class DBusSignalSubscription;

class DBusConnection
{
public:
    enum class Bus { Session, System };

    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) or the system
    // bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket); null with the
    // reason in `error` when it cannot.
    static std::unique_ptr<DBusConnection> open(Bus bus, std::string* error = nullptr);

    ~DBusConnection();
    DBusConnection(const DBusConnection&) = delete;
    DBusConnection& operator=(const DBusConnection&) = delete;

    // Takes the well-known name; false with the reason when another owner
    // has it or the bus refuses.
    bool requestName(const std::string& name, std::string* error = nullptr);

    using SignalHandler = std::function<void(sd_bus_message* signal)>;
    // Hears the signal `member` of `interface` at `path` from the owner of
    // `sender` (a well-known name: a signal from anyone else is dropped by
    // the bus itself). Lasts as long as the result; null with the reason in
    // `error` when the match cannot be added.
    std::unique_ptr<DBusSignalSubscription> subscribe(const std::string& sender, const std::string& path,
                                                      const std::string& interface, const std::string& member,
                                                      SignalHandler handler, std::string* error = nullptr);

    sd_bus* bus() const { return connection; }
    // Arms the loop's sources for what sd-bus waits for now. Call it after
    // queueing a message with sd-bus's own calls outside a handler.
    void rearm();
    // Writes out what is queued, waiting for the bus: for a program about to
    // end, whose loop serves the bus no more.
    void flush();
    // For the main thread held in a wait the loop cannot serve the bus
    // through (a scanner preparing its sheet): reads what has come without
    // handling it, showing each message to `watch`, and keeps all of it, in
    // order, for the loop to handle as usual once it serves the bus again.
    // True when `watch` answered true for one of them; false at once inside
    // a handler of this connection, which must not read the bus. Calls that
    // only describe the object or the peer (Introspect, Peer) are answered
    // meanwhile, by sd-bus, as are the replies to this connection's calls.
    bool readAhead(const std::function<bool(sd_bus_message* message)>& watch);

private:
    explicit DBusConnection(sd_bus* connection);
    void serve();
    static int holdWhileReadingAhead(sd_bus_message* message, void* self, sd_bus_error*);

    sd_bus* const connection;
    std::shared_ptr<FdSource> reading;
    std::shared_ptr<FdSource> writing;
    std::shared_ptr<Timer> timeout;
    bool writingWatched = false;
    bool serving = false;
    // While readAhead() reads: the messages it read, and what its watch saw;
    // then how many it put back for the loop.
    bool readingAhead = false;
    std::size_t readAheadKept = 0;
    std::vector<sd_bus_message*> readAheadMessages;
    const std::function<bool(sd_bus_message*)>* readAheadWatch = nullptr;
    bool readAheadSeen = false;
    sd_bus_slot* readAheadFilter = nullptr;
};

// A signal match; dropping it ends the subscription.
class DBusSignalSubscription
{
public:
    ~DBusSignalSubscription();
    DBusSignalSubscription(const DBusSignalSubscription&) = delete;
    DBusSignalSubscription& operator=(const DBusSignalSubscription&) = delete;

private:
    friend class DBusConnection;
    explicit DBusSignalSubscription(DBusConnection::SignalHandler handler) : handler(std::move(handler)) {}
    static int deliver(sd_bus_message* signal, void* self, sd_bus_error* error);

    const DBusConnection::SignalHandler handler;
    sd_bus_slot* slot = nullptr;
};

// "<name>: <message>" of an sd-bus failure (negative errno), for diagnostics.
std::string dbusErrorText(const char* what, int status);

}  // namespace platform

#endif
