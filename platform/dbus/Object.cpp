// A D-Bus object whose sd-bus vtable is built from the method and property
// tables at run time; one trampoline per kind finds the entry by name.

#include "platform/dbus/Object.hpp"

#include "platform/foundation/Thread.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

template <class Entry>
const Entry* named(const std::vector<Entry>& entries, const char* name)
{
    for (const Entry& entry : entries)
        if (name && entry.name == name)
            return &entry;
    return nullptr;
}

// The serial a copied property value is sealed with: sd-bus wants one, and
// the copy is only read, never sent.
constexpr std::uint64_t kCopiedValueCookie = 1;

// Runs a handler, turning an escaped exception into a failed call.
int guarded(const std::function<int()>& body, sd_bus_error* error)
{
    int status = -EIO;
    if (!callReporting([&] { status = body(); }, "dbus: handler"))
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "the handler failed");
    return status;
}

}  // namespace

std::unique_ptr<DBusObject> DBusObject::add(DBusConnection& connection, const std::string& path,
                                            const std::string& interface, std::vector<DBusMethod> methods,
                                            std::vector<DBusProperty> properties, std::string* error,
                                            std::vector<DBusSignal> signals)
{
    auto object = std::unique_ptr<DBusObject>(new DBusObject(connection, path, interface, std::move(methods),
                                                             std::move(properties), std::move(signals)));
    const int status = sd_bus_add_object_vtable(connection.bus(), &object->slot, path.c_str(), interface.c_str(),
                                                object->table.data(), object.get());
    connection.rearm();
    if (status < 0) {
        if (error)
            *error = dbusErrorText(interface.c_str(), status);
        return nullptr;
    }
    return object;
}

DBusObject::DBusObject(DBusConnection& connection, std::string path, std::string interface,
                       std::vector<DBusMethod> methodList, std::vector<DBusProperty> propertyList,
                       std::vector<DBusSignal> signalList)
    : connection(connection), path(std::move(path)), interface(std::move(interface)), methods(std::move(methodList)),
      properties(std::move(propertyList)), signals(std::move(signalList))
{
    sd_bus_vtable start = {};
    start.type = _SD_BUS_VTABLE_START;
    start.x.start.element_size = sizeof(sd_bus_vtable);
    table.push_back(start);
    for (const DBusMethod& method : methods) {
        sd_bus_vtable entry = {};
        entry.type = _SD_BUS_VTABLE_METHOD;
        entry.flags = SD_BUS_VTABLE_UNPRIVILEGED;
        entry.x.method.member = method.name.c_str();
        entry.x.method.signature = method.arguments.c_str();
        entry.x.method.result = method.result.c_str();
        entry.x.method.handler = &DBusObject::callMethod;
        table.push_back(entry);
    }
    for (const DBusProperty& property : properties) {
        sd_bus_vtable entry = {};
        const bool writable = property.access != DBusAccess::Read;
        entry.type = writable ? _SD_BUS_VTABLE_WRITABLE_PROPERTY : _SD_BUS_VTABLE_PROPERTY;
        // Values change behind sd-bus's back, so no change signals are promised.
        entry.flags = writable ? std::uint64_t(SD_BUS_VTABLE_UNPRIVILEGED) : 0;
        if (property.access == DBusAccess::Write)
            entry.flags |= SD_BUS_VTABLE_PROPERTY_EXPLICIT;  // kept out of GetAll, whose reading would fail
        entry.x.property.member = property.name.c_str();
        entry.x.property.signature = property.signature.c_str();
        entry.x.property.get = &DBusObject::getProperty;
        entry.x.property.set = writable ? &DBusObject::setProperty : nullptr;
        table.push_back(entry);
    }
    for (const DBusSignal& signal : signals) {
        sd_bus_vtable entry = {};
        entry.type = _SD_BUS_VTABLE_SIGNAL;
        entry.x.signal.member = signal.name.c_str();
        entry.x.signal.signature = signal.signature.c_str();
        table.push_back(entry);
    }
    sd_bus_vtable end = {};
    end.type = _SD_BUS_VTABLE_END;
    table.push_back(end);
}

bool DBusObject::emit(const std::string& name, const std::function<int(sd_bus_message* signal)>& fill)
{
    sd_bus_message* message = nullptr;
    int status = sd_bus_message_new_signal(connection.bus(), &message, path.c_str(), interface.c_str(), name.c_str());
    if (status >= 0)
        status = fill(message);
    if (status >= 0)
        status = sd_bus_send(nullptr, message, nullptr);
    sd_bus_message_unref(message);
    connection.rearm();
    return status >= 0;
}

DBusObject::~DBusObject()
{
    sd_bus_slot_unref(slot);
}

int DBusObject::callMethod(sd_bus_message* call, void* self, sd_bus_error* error)
{
    const DBusMethod* method = named(static_cast<DBusObject*>(self)->methods, sd_bus_message_get_member(call));
    if (!method)
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "no such method");
    return guarded([&] { return method->handler(call, error); }, error);
}

int DBusObject::getProperty(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* self,
                            sd_bus_error* error)
{
    const DBusProperty* property = named(static_cast<DBusObject*>(self)->properties, name);
    if (!property || property->access == DBusAccess::Write || !property->get)
        return sd_bus_error_setf(error, kDBusWriteOnlyError, "the property %s can be written, not read", name);
    return guarded([&] { return property->get(reply, error); }, error);
}

int DBusObject::setProperty(sd_bus* bus, const char* path, const char* interface, const char* name,
                            sd_bus_message* value, void* self, sd_bus_error* error)
{
    const DBusProperty* property = named(static_cast<DBusObject*>(self)->properties, name);
    if (!property || !property->set)
        return sd_bus_error_setf(error, SD_BUS_ERROR_PROPERTY_READ_ONLY, "the property %s is read-only", name);
    // sd-bus closes the value's variant after the setter, and when that
    // fails (the setter entered a variant or container of the value and left
    // it unread, as one ignoring a type it does not take does) it drops the
    // call without any reply: the caller waits for its time-out. So the value
    // is read whole here, into a message of its own that the setter reads as
    // it likes.
    sd_bus_message* copy = nullptr;
    int status = sd_bus_message_new_signal(bus, &copy, path, interface, name);
    if (status >= 0)
        status = sd_bus_message_copy(copy, value, false);
    if (status >= 0)
        status = sd_bus_message_seal(copy, kCopiedValueCookie, 0);
    if (status >= 0)
        status = guarded([&] { return property->set(copy, error); }, error);
    sd_bus_message_unref(copy);
    return status;
}

DBusDeferredReply::DBusDeferredReply(DBusConnection& connection, sd_bus_message* call)
    : connection(connection), call(sd_bus_message_ref(call))
{
}

DBusDeferredReply::~DBusDeferredReply()
{
    if (call)
        replyError(SD_BUS_ERROR_NO_REPLY, "the call was dropped without an answer");
}

bool DBusDeferredReply::reply(const std::function<int(sd_bus_message* reply)>& fill)
{
    if (!call)
        return false;
    sd_bus_message* message = nullptr;
    int status = sd_bus_message_new_method_return(call, &message);
    if (status >= 0)
        status = fill(message);
    if (status >= 0)
        status = sd_bus_send(nullptr, message, nullptr);
    sd_bus_message_unref(message);
    // A result sd-bus refuses (a string that is not UTF-8, say) still gets
    // an answer: the failure, rather than the caller's time-out.
    if (status < 0)
        sd_bus_reply_method_errnof(call, -status, "the result could not be sent: %s", std::strerror(-status));
    call = sd_bus_message_unref(call);
    connection.rearm();
    return status >= 0;
}

bool DBusDeferredReply::replyStrings(const std::vector<std::string>& strings)
{
    return reply([&](sd_bus_message* message) { return dbusAppendStrings(message, strings); });
}

int dbusAppendStrings(sd_bus_message* message, const std::vector<std::string>& strings)
{
    int status = sd_bus_message_open_container(message, 'a', "s");
    for (const std::string& text : strings)
        if (status >= 0)
            status = sd_bus_message_append_basic(message, 's', text.c_str());
    return status >= 0 ? sd_bus_message_close_container(message) : status;
}

int dbusReadStrings(sd_bus_message* message, std::vector<std::string>& strings)
{
    int status = sd_bus_message_enter_container(message, 'a', "s");
    if (status < 0)
        return status;
    const char* text = nullptr;
    while ((status = sd_bus_message_read_basic(message, 's', &text)) > 0)
        strings.emplace_back(text);
    return status < 0 ? status : sd_bus_message_exit_container(message);
}

bool DBusDeferredReply::replyError(const std::string& name, const std::string& message)
{
    if (!call)
        return false;
    const int status = sd_bus_reply_method_errorf(call, name.c_str(), "%s", message.c_str());
    call = sd_bus_message_unref(call);
    connection.rearm();
    return status >= 0;
}

}  // namespace platform
