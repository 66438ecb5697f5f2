// Asking the session bus for the serving instance, and the Open call.

#include "app/services/RunningInstance.hpp"

#include "app/services/ScriptingBus.hpp"
#include "platform/dbus/Bus.hpp"
#include "platform/dbus/Object.hpp"

#include <cstdint>
#include <cstring>

namespace {

// sd-bus's way of saying a call may wait for ever: a batch takes as long as
// its pages do.
constexpr std::uint64_t kNoTimeLimit = UINT64_MAX;

bool ownedBySomeone(sd_bus* bus, const std::string& busName)
{
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int status = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "NameHasOwner", &failure, &reply, "s",
                                          busName.c_str());
    if (status >= 0 && sd_bus_message_read(reply, "b", &owned) < 0)
        owned = 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&failure);
    return owned != 0;
}

}  // namespace

RunningInstance findRunningInstance(const std::string& busName, std::string* error)
{
    const auto connection = platform::DBusConnection::open(platform::DBusConnection::Bus::Session, error);
    if (!connection)
        return RunningInstance::NoBus;
    return ownedBySomeone(connection->bus(), busName) ? RunningInstance::Serving : RunningInstance::None;
}

namespace {

// The Open call in flight: its reply once it comes, the questions heard meanwhile.
struct OpenWait {
    const std::function<void(const std::string& title)>* asking = nullptr;
    sd_bus_message* reply = nullptr;
    bool done = false;

    static int replied(sd_bus_message* message, void* self, sd_bus_error*)
    {
        auto* wait = static_cast<OpenWait*>(self);
        wait->reply = sd_bus_message_ref(message);
        wait->done = true;
        return 0;
    }
    static int heard(sd_bus_message* signal, void* self, sd_bus_error*)
    {
        auto* wait = static_cast<OpenWait*>(self);
        const char* title = nullptr;
        if (sd_bus_message_read_basic(signal, 's', &title) > 0 && wait->asking && *wait->asking)
            (*wait->asking)(title);
        return 0;
    }
};

}  // namespace

std::optional<HandedOver> handFilesOver(const std::string& busName, const std::vector<std::string>& files,
                                        const std::function<void(const std::string& title)>& asking,
                                        std::string* error)
{
    std::string ignored;
    const auto connection = platform::DBusConnection::open(platform::DBusConnection::Bus::Session, &ignored);
    if (!connection)
        return std::nullopt;  // no bus: nobody to hand them to
    sd_bus* bus = connection->bus();
    const std::string path = scriptingObjectPath(busName);
    sd_bus_message* call = nullptr;
    sd_bus_slot* questions = nullptr;
    sd_bus_slot* pending = nullptr;
    OpenWait wait{&asking};
    std::optional<HandedOver> result;
    // The questions are heard from the start, so none asked before the
    // answer is missed.
    int status = sd_bus_match_signal(bus, &questions, busName.c_str(), path.c_str(), busName.c_str(), kAskingSignal,
                                     &OpenWait::heard, &wait);
    if (status >= 0)
        status = sd_bus_message_new_method_call(bus, &call, busName.c_str(), path.c_str(), busName.c_str(), "Open");
    // Nobody is started for the name: a program that is not serving yet
    // does not count.
    if (status >= 0)
        status = sd_bus_message_set_auto_start(call, 0);
    if (status >= 0)
        status = platform::dbusAppendStrings(call, files);
    if (status >= 0)
        status = sd_bus_call_async(bus, &pending, call, &OpenWait::replied, &wait, kNoTimeLimit);
    while (status >= 0 && !wait.done) {
        status = sd_bus_process(bus, nullptr);
        if (status == 0)
            status = sd_bus_wait(bus, UINT64_MAX);
    }
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    if (status >= 0 && sd_bus_message_is_method_error(wait.reply, nullptr))
        sd_bus_error_copy(&failure, sd_bus_message_get_error(wait.reply));
    if (status >= 0 && !sd_bus_error_is_set(&failure)) {
        HandedOver handed;
        int complete = 0;
        status = platform::dbusReadStrings(wait.reply, handed.documents);
        if (status >= 0)
            status = sd_bus_message_read_basic(wait.reply, 'b', &complete);
        if (status >= 0)
            status = platform::dbusReadStrings(wait.reply, handed.skipped);
        handed.complete = complete != 0;
        if (status >= 0)
            result = std::move(handed);
        else if (error)
            *error = platform::dbusErrorText("the serving instance's answer", status);
    } else if (sd_bus_error_has_names(&failure, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        // Nobody serves (or the instance just quit): the caller imports them.
    } else if (error) {
        *error = sd_bus_error_is_set(&failure) ? std::string(failure.name) + ": " + (failure.message ? failure.message : "")
                                               : platform::dbusErrorText("handing the files over", status);
    }
    sd_bus_slot_unref(pending);
    sd_bus_slot_unref(questions);
    sd_bus_message_unref(wait.reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&failure);
    return result;
}
