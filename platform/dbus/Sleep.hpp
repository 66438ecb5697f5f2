// Sleep and wake: logind's PrepareForSleep signal on the system bus.
//
// logind ("org.freedesktop.login1" at /org/freedesktop/login1, interface
// org.freedesktop.login1.Manager) sends PrepareForSleep(true) before the
// machine sleeps and PrepareForSleep(false) when it has woken. Only the
// owner of logind's name is heard: the match names it as sender.

#ifndef ONDREL_PLATFORM_DBUS_SLEEP_HPP
#define ONDREL_PLATFORM_DBUS_SLEEP_HPP

#include "platform/dbus/Bus.hpp"

#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kLogindName = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManagerInterface = "org.freedesktop.login1.Manager";

// Calls `handler` on the main thread with true before sleep and false after
// wake, for as long as the result lives; null with the reason in `error`.
std::unique_ptr<DBusSignalSubscription> subscribePrepareForSleep(DBusConnection& systemBus,
                                                                 std::function<void(bool sleeping)> handler,
                                                                 std::string* error = nullptr);

}  // namespace platform

#endif
