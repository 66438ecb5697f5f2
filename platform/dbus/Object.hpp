// One object served on a D-Bus connection: an interface of methods and
// properties, declared as a table and answered by handlers.
//
// Handlers read arguments from and write results into sd-bus messages with
// sd-bus's own calls (sd_bus_message_read, sd_bus_message_append,
// sd_bus_reply_method_return). A handler answers as sd-bus handlers do: a
// negative errno, or an error set in `error`, becomes an error reply.
//
// Signals are declared with their signature and sent by emit().
//
// Properties are read-only, writable, or write-only. sd-bus cannot declare a
// write-only property: it is declared writable, left out of GetAll, and
// reading it answers the error kDBusWriteOnlyError naming the property.
//
// A method that cannot answer at once keeps its call: DBusDeferredReply
// holds it, and its reply goes out later, from the loop. A call kept and
// dropped without an answer gets the error "org.freedesktop.DBus.Error.NoReply",
// and a reply sd-bus refuses to build an error of its errno, so no client
// waits for its time-out.
//
// Ownership and threads: main thread. The object is served from add() until
// it is destroyed; it must not outlive its connection.

#ifndef ONDREL_PLATFORM_DBUS_OBJECT_HPP
#define ONDREL_PLATFORM_DBUS_OBJECT_HPP

#include "platform/dbus/Bus.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kDBusWriteOnlyError = "org.ondrel.Error.WriteOnlyProperty";

struct DBusMethod {
    std::string name;       // "Scan"
    std::string arguments;  // its input signature, "" for none
    std::string result;     // its output signature, "as"
    // Answers the call: sd_bus_reply_method_return(call, ...) or a kept call.
    std::function<int(sd_bus_message* call, sd_bus_error* error)> handler;
};

enum class DBusAccess { Read, ReadWrite, Write };

struct DBusProperty {
    std::string name;       // "Resolution"
    std::string signature;  // "i"
    DBusAccess access = DBusAccess::Read;
    // Appends the value to `reply` (not for write-only properties).
    std::function<int(sd_bus_message* reply, sd_bus_error* error)> get;
    // Reads the new value from `value`, a message holding that value alone
    // (not for read-only properties). What it leaves unread is dropped: the
    // call is answered all the same.
    std::function<int(sd_bus_message* value, sd_bus_error* error)> set;
};

struct DBusSignal {
    std::string name;       // "Asking"
    std::string signature;  // "s"
};

class DBusObject
{
public:
    // Serves `interface` at `path` on the connection, with the signals it
    // may send; null with the reason in `error` when sd-bus refuses the table.
    static std::unique_ptr<DBusObject> add(DBusConnection& connection, const std::string& path,
                                           const std::string& interface, std::vector<DBusMethod> methods,
                                           std::vector<DBusProperty> properties, std::string* error = nullptr,
                                           std::vector<DBusSignal> signals = {});
    ~DBusObject();
    DBusObject(const DBusObject&) = delete;
    DBusObject& operator=(const DBusObject&) = delete;

    // Sends the declared signal `name` to everyone listening, its arguments
    // appended by `fill`; false when sd-bus refuses it.
    bool emit(const std::string& name, const std::function<int(sd_bus_message* signal)>& fill);

private:
    DBusObject(DBusConnection& connection, std::string path, std::string interface, std::vector<DBusMethod> methods,
               std::vector<DBusProperty> properties, std::vector<DBusSignal> signals);
    static int callMethod(sd_bus_message* call, void* self, sd_bus_error* error);
    static int getProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* self, sd_bus_error* error);
    static int setProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* value, void* self, sd_bus_error* error);

    DBusConnection& connection;
    const std::string path;
    const std::string interface;
    const std::vector<DBusMethod> methods;
    const std::vector<DBusProperty> properties;
    const std::vector<DBusSignal> signals;
    std::vector<sd_bus_vtable> table;  // points into the three lists above
    sd_bus_slot* slot = nullptr;
};

// A method call kept to be answered later, from the loop.
class DBusDeferredReply
{
public:
    DBusDeferredReply(DBusConnection& connection, sd_bus_message* call);
    ~DBusDeferredReply();  // answers NoReply when nothing was sent
    DBusDeferredReply(const DBusDeferredReply&) = delete;
    DBusDeferredReply& operator=(const DBusDeferredReply&) = delete;

    // Builds the reply with `fill` (sd_bus_message_append on the reply) and
    // sends it; once. False when sd-bus refused: the caller is then answered
    // that errno's error instead.
    bool reply(const std::function<int(sd_bus_message* reply)>& fill);
    bool replyStrings(const std::vector<std::string>& strings);  // an "as" result
    bool replyError(const std::string& name, const std::string& message);
    bool answered() const { return !call; }

private:
    DBusConnection& connection;
    sd_bus_message* call;
};

// An "as" value appended to a message, or read from it into `strings`;
// sd-bus's status (negative errno on failure).
int dbusAppendStrings(sd_bus_message* message, const std::vector<std::string>& strings);
int dbusReadStrings(sd_bus_message* message, std::vector<std::string>& strings);

}  // namespace platform

#endif
