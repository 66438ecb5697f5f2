// Sleep and wake from logind's PrepareForSleep.

#include "platform/dbus/Sleep.hpp"

#include <cstdio>

namespace platform {

// Wraps the caller's handler in a lambda that decodes the signal's boolean, and returns what the
// bus's subscribe gives back.
std::unique_ptr<DBusSignalSubscription> subscribePrepareForSleep(DBusConnection& systemBus,
                                                                 std::function<void(bool sleeping)> handler,
                                                                 std::string* error)
{
    return systemBus.subscribe(
        kLogindName, kLogindPath, kLogindManagerInterface, "PrepareForSleep",
        [handler = std::move(handler)](sd_bus_message* signal) {
            // sd-bus stores a 'b' as a whole int; a C++ bool here would be written past its end.
            int sleeping = 0;
            // On a negative status the handler is skipped, since the initial 0 would otherwise
            // pass for a wake.
            if (sd_bus_message_read_basic(signal, 'b', &sleeping) < 0) {
                std::fprintf(stderr, "ondrel: dbus: PrepareForSleep without its boolean, ignored\n");
                return;
            }
            handler(sleeping != 0);
        },
        error);
}

}  // namespace platform
